#pragma once
// Canonical forms: for every logical type one uncompressed array type on
// which kernels, builders and the Arrow export work directly. Every other
// encoding executes toward it. A canonical array's kind follows from its
// logical type, so recognising one is a flag test on its table, never a
// comparison of encodings.

#include <cstdint>
#include <optional>
#include <string_view>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/buffer/bit_buffer.hpp"

namespace tarnel {

class BoolArray;
class ExtensionArray;
class PrimitiveArray;
class StructArray;
class VarBinViewArray;

// The variant of a `Canonical`, in tag order.
enum class CanonicalKind : uint8_t {
  Null = 0,
  Bool = 1,
  Primitive = 2,
  Decimal = 3,
  VarBinView = 4,
  List = 5,  // held as a list-view array
  FixedSizeList = 6,
  Struct = 7,
  Extension = 8,
  Variant = 9,
};

// "Null", "Bool", ..., "Variant"
std::string_view canonical_kind_name(CanonicalKind kind);

class Canonical {
 public:
  // The canonical form that `array` already is, or none. Executes nothing.
  static std::optional<Canonical> try_from_array(const ArrayRef& array);
  // `array` executed into its canonical form; execution errors are returned.
  static TarnelResult<Canonical> execute(ArrayRef array, ExecutionCtx& ctx);
  // The canonical array of length zero of `dtype`, valid by its nullability.
  // Variant and union types have none (an InvalidArgument error).
  static TarnelResult<Canonical> empty(const DType& dtype);

  CanonicalKind kind() const { return kind_; }
  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }

  // The held array as its typed handle. Asking for another variant than the
  // one held breaks the executor's guarantee and stops with
  // "Cannot unwrap <Type> from " and this value's debug form.
  ArrayRef into_null() &&;
  BoolArray into_bool() &&;
  PrimitiveArray into_primitive() &&;
  ArrayRef into_decimal() &&;
  VarBinViewArray into_varbinview() &&;
  ArrayRef into_listview() &&;
  ArrayRef into_fixed_size_list() &&;
  StructArray into_struct() &&;
  ExtensionArray into_extension() &&;
  ArrayRef into_variant() &&;

  // The same values without data that no row references: view data buffers
  // compacted, list elements trimmed to those in use. Other variants unchanged.
  TarnelResult<Canonical> compact(ExecutionCtx& ctx) &&;

  // The variant wrapping the array's short debug form: Primitive(Array { ... }).
  void fmt_debug(DebugWriter& w) const;

 private:
  Canonical(CanonicalKind kind, ArrayRef array) : kind_(kind), array_(std::move(array)) {}
  CanonicalKind kind_;
  ArrayRef array_;
};

// An array that needs no further execution for value access: canonical, or
// constant (whatever its length).
class Columnar {
 public:
  enum class Kind : uint8_t { Canonical, Constant };

  static std::optional<Columnar> try_from_array(const ArrayRef& array);
  static TarnelResult<Columnar> execute(ArrayRef array, ExecutionCtx& ctx);

  Kind kind() const { return kind_; }
  bool is_constant() const { return kind_ == Kind::Constant; }
  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  // The canonical form; a constant is not one.
  std::optional<Canonical> canonical() const { return Canonical::try_from_array(array_); }

 private:
  Columnar(Kind kind, ArrayRef array) : kind_(kind), array_(std::move(array)) {}
  Kind kind_;
  ArrayRef array_;
};

// Execution targets: the done-tests of `execute_until`.
struct AnyCanonical {
  static bool matches(const ArrayRef& array) { return array.is_canonical(); }
};
struct AnyColumnar {
  static bool matches(const ArrayRef& array);
};

// The executors: the array itself when it already is of the wanted type
// (same handle, nothing executed), else executed to canonical form.
TarnelResult<ArrayRef> to_null(ArrayRef array, ExecutionCtx& ctx);
TarnelResult<BoolArray> to_bool(ArrayRef array, ExecutionCtx& ctx);
TarnelResult<PrimitiveArray> to_primitive(ArrayRef array, ExecutionCtx& ctx);
TarnelResult<VarBinViewArray> to_varbinview(ArrayRef array, ExecutionCtx& ctx);
TarnelResult<StructArray> to_struct(ArrayRef array, ExecutionCtx& ctx);
TarnelResult<ExtensionArray> to_extension(ArrayRef array, ExecutionCtx& ctx);

// The values of a non-nullable boolean array as bits (stops for a nullable one).
TarnelResult<BitBuffer> execute_to_bit_buffer(ArrayRef array, ExecutionCtx& ctx);

}  // namespace tarnel
