#pragma once
// Fixed-size list arrays: the canonical form of a FixedSizeList type. Row i
// is elements [i × size, (i + 1) × size) of one elements array, so no
// offsets are stored. Slot 0 holds the elements, slot 1 the validity.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>

#include "tarnel/array/array/adapter.hpp"
#include "tarnel/array/array/plugin.hpp"
#include "tarnel/array/validity/validity.hpp"

namespace tarnel {

// The degenerate length: the row count of a list size of 0 (where the
// elements cannot tell it), else 0. It is all that arrays of this encoding
// add to hashing and data equality.
class ArrayKernels;

struct FixedSizeListData {
  uint64_t degenerate_len = 0;
  void fmt_debug(DebugWriter& w) const {
    w.record("FixedSizeListData").field("degenerate_len", degenerate_len).finish();
  }
};

struct FixedSizeList {
  using Data = FixedSizeListData;
  static constexpr std::string_view type_name = "tarnel_array::arrays::fixed_size_list::vtable::FixedSizeList";
  static constexpr bool kCanonical = true;
  static Id id();

  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  static TarnelResult<void> append_to_builder(const Data& data, const ArrayRef& array, ArrayBuilder& builder,
                                              ExecutionCtx& ctx);
  static std::string slot_name(const Data& data, size_t slot);
  static void fmt_metadata(const Data& data, std::string& out);
  static void hash(const Data& data, Hasher& h, EqPrecision precision);
  static bool eq(const Data& a, const Data& b, EqPrecision precision);
  // Slices cut the elements; casts of the same list size cast the elements;
  // masks fold into the validity.
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
};

// The parts of a fixed-size list array taken apart; the list size travels in the dtype.
struct FixedSizeListParts {
  Validity validity;
  DType dtype;
  ArrayRef elements;
};

class FixedSizeListArray {
 public:
  // ---- Construction: the dtype is FixedSizeList(elements' dtype, list_size),
  // nullable unless the validity is NonNullable. ----
  // No checks: for parts consistent by construction.
  static ArrayRef new_unchecked(ArrayRef elements, uint32_t list_size, Validity validity, uint64_t len);
  static TarnelResult<ArrayRef> try_new(ArrayRef elements, uint32_t list_size, Validity validity, uint64_t len);
  // As try_new; a failed check stops the program.
  static ArrayRef new_(ArrayRef elements, uint32_t list_size, Validity validity, uint64_t len);
  // The length checks; the degenerate length on success.
  static TarnelResult<uint64_t> validate(const ArrayRef& elements, uint32_t list_size, const Validity& validity,
                                         uint64_t len);

  // ---- Reading back (the dtype must be FixedSizeList) ----
  static FixedSizeListParts into_parts(ArrayRef array);
  static Validity validity(const ArrayRef& array);
  static const ArrayRef& elements(const ArrayRef& array);
  static uint32_t list_size(const ArrayRef& array);
  // The value of one valid row.
  static TarnelResult<Scalar> scalar_at(const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);

  // ---- Kernels ----
  // Rows [start, end), a proper non-empty sub-range (slice.cpp).
  static TarnelResult<std::optional<ArrayRef>> slice(const ArrayRef& array, uint64_t start, uint64_t end);
  // The same rows as `target` (a fixed-size list of the same size), the
  // elements cast lazily; none for any other target (cast.cpp).
  static TarnelResult<std::optional<ArrayRef>> cast(const ArrayRef& array, const DType& target);
  // Rows stay valid where they were valid and `mask` is true; the elements are shared.
  static TarnelResult<std::optional<ArrayRef>> mask(const ArrayRef& array, const ArrayRef& mask);
  // The rows at `indices` (integers, possibly nullable): their elements taken
  // once at the element positions the rows cover (take.cpp). Always an array.
  static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& array, const ArrayRef& indices,
                                                    ExecutionCtx& ctx);
  // The array's list size and length over new elements and validity.
  static ArrayRef rebuild(const ArrayRef& array, ArrayRef elements, Validity validity);

  // The rebuild from a serialized node: the elements child, then an optional validity child.
  static TarnelResult<ArrayParts<FixedSizeList>> deserialize(const DType& dtype, uint64_t len,
                                                             std::span<const uint8_t> metadata,
                                                             const ArrayChildren& children);
};

struct FixedSizeListPlugin {
  using Encoding = FixedSizeList;
  static constexpr std::string_view name = "FixedSizeList";
  static constexpr size_t validity_slot = 1;

  static TarnelResult<ArrayParts<FixedSizeList>> build(const DType& dtype, uint64_t len,
                                                       std::span<const uint8_t> metadata,
                                                       std::span<const BufferHandle> buffers,
                                                       const ArrayChildren& children, const TarnelSession& session);
};

class EncodingTables;

// Adds the fixed_size_list encoding's plug-in, kernels, rules and aggregate kernels.
void register_fixed_size_list(const EncodingTables& tables);

}  // namespace tarnel

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::FixedSizeList>::table;
