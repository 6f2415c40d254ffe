#pragma once
// Offset-based list arrays: one elements array cut into rows by n + 1
// non-decreasing integer offsets (row i is elements [offsets[i], offsets[i+1])).
// Slots: 0 elements, 1 offsets, 2 validity. Not canonical: a list executes to
// a list-view array, the canonical form of a List type.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tarnel/array/array/adapter.hpp"

namespace tarnel {

struct ListData {
  void fmt_debug(DebugWriter& w) const;
};

struct List {
  using Data = ListData;
  static constexpr std::string_view type_name = "tarnel_array::arrays::list::vtable::List";
  static Id id();

  // Slot count, the offsets' length against the row count, and the dtype.
  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  // "elements", "offsets", "validity".
  static std::string slot_name(const Data& data, size_t slot);
  // The whole array goes to the builder's list append.
  static TarnelResult<void> append_to_builder(const Data& data, const ArrayRef& array, ArrayBuilder& builder,
                                              ExecutionCtx& ctx);
  // Mask and slice parents (both keep the elements; a slice cuts the offsets).
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  // Converts into a list-view array.
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx);
};

// A typed handle over a list array.
class ListArray {
 public:
  static Id id() { return List::id(); }

  // Validated (`validate`, with `ctx`); the dtype is List(elements' dtype,
  // the validity's nullability), the length one less than the offsets'.
  static TarnelResult<ListArray> try_new(ArrayRef elements, ArrayRef offsets, Validity validity, ExecutionCtx& ctx);
  // For parts consistent by construction.
  static ListArray new_unchecked(ArrayRef elements, ArrayRef offsets, Validity validity);
  // Offsets a non-nullable integer array with at least one entry, sorted,
  // at least 0, at most the elements' length and of a type that can address
  // every element; a validity array of the row count. Sortedness and extremes
  // come from the offsets' statistics, cached or computed (list_validate.cpp),
  // so the offsets are never decoded here; statistics are computed with `ctx`.
  static TarnelResult<void> validate(const ArrayRef& elements, const ArrayRef& offsets, const Validity& validity,
                                     ExecutionCtx& ctx);
  static ArraySlots make_slots(const ArrayRef& elements, const ArrayRef& offsets, const Validity& validity,
                               uint64_t len);

  // The handle viewed as a list array, if it is one.
  static std::optional<ListArray> from_array(ArrayRef array);

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  uint64_t len() const { return array_.len(); }
  const DType& dtype() const { return array_.dtype(); }
  const ArrayRef& elements() const;
  const ArrayRef& offsets() const;
  Validity validity() const;

  // offsets[index] for index in 0..=len, as an unsigned count; an index past
  // the end, a null or a negative offset is an error.
  TarnelResult<uint64_t> offset_at(uint64_t index, ExecutionCtx& ctx) const;

  // The same rows over only the elements they use, offsets starting at zero
  // (lazily: the first offset subtracted); nested lists are rebased too, and
  // canonical elements compacted (list_rebase.cpp).
  TarnelResult<ListArray> rebase_offsets(ExecutionCtx& ctx) const;

  // Rows stay valid where they were valid and `mask` (a non-nullable boolean
  // array of the array's length) is true; a mask of another length is an
  // error (list_mask.cpp).
  TarnelResult<ListArray> mask(const ArrayRef& mask) const;

 private:
  explicit ListArray(ArrayRef array) : array_(std::move(array)) {}
  ArrayRef array_;
};

}  // namespace tarnel

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::List>::table;
