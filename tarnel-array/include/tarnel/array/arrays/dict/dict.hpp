#pragma once
// Dictionary arrays: integer codes (slot 0) pointing into an array of values
// (slot 1); row i is values[codes[i]], null where the code is null. Every take
// in the library is one of these, so that rewrite rules can move filters and
// slices onto the codes and functions onto the (usually short) values.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tarnel/array/array/adapter.hpp"
#include "tarnel/buffer/bit_buffer.hpp"

namespace tarnel {

class ArrayKernels;
class Canonical;

struct DictData {
  // Every value is referenced by at least one valid code. Set only by those
  // who know it (encoders, file metadata); rules that keep every value keep it.
  bool all_values_referenced = false;

  void fmt_debug(DebugWriter& w) const;
};

// The encoding's traits, from which its table of operations is made.
struct Dict {
  using Data = DictData;
  static constexpr std::string_view type_name = "tarnel_array::arrays::dict::vtable::Dict";
  static Id id();

  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  static std::string slot_name(const Data& data, size_t slot);
  static void fmt_metadata(const Data& data, std::string& out);
  // The flag takes no part in equality.
  static bool eq(const Data&, const Data&, EqPrecision) { return true; }
  static TarnelResult<void> append_to_builder(const Data& data, const ArrayRef& array, ArrayBuilder& builder,
                                              ExecutionCtx& ctx);
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx);
};

// A typed handle over a dictionary array.
class DictArray {
 public:
  // The values' type, nullable when the codes or the values are.
  static DType dtype_for(const DType& codes, const DType& values);
  // No checks; the flag is false.
  static ArrayRef new_unchecked(ArrayRef codes, ArrayRef values);
  // Codes must be of an integer type (a MismatchedTypes error naming "int").
  static TarnelResult<ArrayRef> try_new(ArrayRef codes, ArrayRef values);
  // The same dictionary with the flag set to `flag` and fresh statistics.
  static ArrayRef new_with_all_values_referenced(const ArrayRef& dict, bool flag);
  static Id id() { return Dict::id(); }

  // The handle viewed as a dictionary, if it is one.
  static std::optional<DictArray> from_array(ArrayRef array);

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  uint64_t len() const { return array_.len(); }
  // An absent slot stops ("DictSlots codes slot", "DictSlots values slot").
  const ArrayRef& codes() const;
  const ArrayRef& values() const;
  bool all_values_referenced() const { return array_.data<Dict>().all_values_referenced; }

  struct Parts {
    DType dtype;
    ArrayRef codes;
    ArrayRef values;
  };
  // The dictionary taken apart; the children are moved out when this is the only handle.
  static Parts into_parts(ArrayRef dict);

  // Bit i is set when some valid code is i. A code outside the values is an
  // OutOfBounds error (codes may come from a file).
  TarnelResult<BitBuffer> referenced_values_mask(ExecutionCtx& ctx) const;

  // Statistics that a result of taking `values` at `codes` inherits: the
  // values' bounds as inexact bounds, constancy when no code is null.
  static TarnelResult<void> derive_stats(const ArrayRef& values, const ArrayRef& result, const ArrayRef& codes);

 private:
  explicit DictArray(ArrayRef array) : array_(std::move(array)) {}
  ArrayRef array_;
};

// Rows of `array` at `indices`, lazily: a dictionary over it, optimized.
TarnelResult<ArrayRef> take(const ArrayRef& array, const ArrayRef& indices);

// Canonical values taken at primitive codes by the take of their canonical
// kind. Codes without any valid row give the all-null constant of the codes'
// length (the executor canonicalizes it); every failure, bad codes from a
// file included, is returned.
TarnelResult<ArrayRef> take_canonical(const Canonical& values, const ArrayRef& codes, ExecutionCtx& ctx);

}  // namespace tarnel

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::Dict>::table;
