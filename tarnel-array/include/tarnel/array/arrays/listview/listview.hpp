#pragma once
// List-view arrays: the canonical form of a List type. Each row is a window
// (offset, size) into one shared elements array; windows may overlap and come
// in any order. Slots: 0 elements, 1 offsets, 2 sizes (non-nullable integer
// arrays of the array's length), 3 validity. No buffers of its own.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tarnel/array/array/adapter.hpp"
#include "tarnel/array/array/plugin.hpp"
#include "tarnel/array/validity/validity.hpp"

namespace tarnel {

struct ListViewData {
  // The rows lie back to back and in order in the elements, so the array
  // reads as an offset-based list without copying.
  bool is_zero_copy_to_list = false;

  void fmt_debug(DebugWriter& w) const;
};

struct ListView {
  using Data = ListViewData;
  static constexpr std::string_view type_name = "tarnel_array::arrays::listview::vtable::ListView";
  static constexpr bool kCanonical = true;
  static Id id();

  // Runs whenever a record becomes a handle: slot count, lengths, dtype.
  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  // "elements", "offsets", "sizes", "validity".
  static std::string slot_name(const Data& data, size_t slot);
  static void fmt_metadata(const Data& data, std::string& out);
  static void hash(const Data& data, Hasher& h, EqPrecision precision);
  static bool eq(const Data& a, const Data& b, EqPrecision precision);
  // Filters, masks, slices and takes (a dictionary over list-view values)
  // move into the offsets, sizes and validity (listview_rules.cpp).
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  // The whole array goes to the builder's list-view append.
  static TarnelResult<void> append_to_builder(const Data& data, const ArrayRef& array, ArrayBuilder& builder,
                                              ExecutionCtx& ctx);
};

// How `ListViewArray::rebuild` tidies an array (codes are stable).
enum class ListViewRebuildMode : uint8_t {
  // Lists back to back in row order from element 0, flagged zero-copy-to-list.
  MakeZeroCopyToList = 0,
  // Elements cut to the referenced range, offsets shifted down.
  TrimElements = 1,
  // TrimElements for a flagged array, MakeZeroCopyToList otherwise.
  MakeExact = 2,
  Unimplemented = 3,
};

struct ListViewArrayParts {
  DType elements_dtype;
  ArrayRef elements;
  ArrayRef offsets;
  ArrayRef sizes;
  Validity validity;
};

// A typed handle over a list-view array.
class ListViewArray {
 public:
  static Id id() { return ListView::id(); }

  // Validated with `ctx`; the dtype is List(elements' dtype, the validity's
  // nullability) and the length that of the offsets.
  static TarnelResult<ListViewArray> try_new(ArrayRef elements, ArrayRef offsets, ArrayRef sizes, Validity validity,
                                             ExecutionCtx& ctx);
  // For parts consistent by construction.
  static ListViewArray new_unchecked(ArrayRef elements, ArrayRef offsets, ArrayRef sizes, Validity validity,
                                     bool is_zero_copy_to_list = false);
  // Offsets and sizes non-nullable integers of one length, a validity array
  // of that length, and every row within the elements (null rows included;
  // rows of device-resident offsets or sizes are not checked). Offsets and
  // sizes are read with `ctx`.
  static TarnelResult<void> validate(const ArrayRef& elements, const ArrayRef& offsets, const ArrayRef& sizes,
                                     const Validity& validity, ExecutionCtx& ctx);
  static ArraySlots make_slots(const ArrayRef& elements, const ArrayRef& offsets, const ArrayRef& sizes,
                               const Validity& validity, uint64_t len);

  // The handle viewed as a list-view array, if it is one.
  static std::optional<ListViewArray> from_array(ArrayRef array);
  // The array itself when it is one, else executed to canonical form.
  static TarnelResult<ListViewArray> execute(ArrayRef array, ExecutionCtx& ctx);

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  uint64_t len() const { return array_.len(); }
  const DType& dtype() const { return array_.dtype(); }
  bool is_zero_copy_to_list() const { return array_.data<ListView>().is_zero_copy_to_list; }
  const ArrayRef& elements() const;
  const ArrayRef& offsets() const;
  const ArrayRef& sizes() const;
  Validity validity() const;
  ListViewArrayParts into_parts() &&;
  // Same slots, new flag; the statistics start empty.
  ListViewArray with_zero_copy_to_list(bool value) const;

  // ---- Selections (listview_select.cpp): the elements are shared whole and never read.
  // The kept rows' offsets, sizes and validity.
  TarnelResult<ListViewArray> filter_views(const Mask& mask) const;
  // Rows stay valid where they were valid and `mask` (a non-nullable boolean
  // array of the array's length) is true; windows and flag are kept.
  TarnelResult<ListViewArray> mask(const ArrayRef& mask) const;
  // The rows at `indices` (integers, possibly nullable); a null index gives a
  // null row with offset 0 and size 0. Lazy: an index outside the array fails
  // when the offsets are read. Given a context, the validity is computed with it.
  TarnelResult<ListViewArray> take(const ArrayRef& indices) const;
  TarnelResult<ListViewArray> take(const ArrayRef& indices, ExecutionCtx& ctx) const;

  // An equivalent array in the form `mode` asks for; the input is unchanged.
  TarnelResult<ListViewArray> rebuild(ListViewRebuildMode mode, ExecutionCtx& ctx) const;
  // The lists copied back to back in row order (null lists empty); a flagged
  // array is returned as it is. Offsets of up to 32 bits widen to 32 bits.
  TarnelResult<ListViewArray> rebuild_zero_copy_to_list(ExecutionCtx& ctx) const;
  // Elements sliced to [start, end) and offsets lowered by start, lazily
  // (nothing is executed; an offset below start fails when it is read); the
  // flag is kept. A start that the offsets' type cannot hold stops.
  TarnelResult<ListViewArray> trim_elements(uint64_t start, uint64_t end) const;

  // ---- Element access (listview_access.cpp) ----------------------------------
  // The row's offset or size as an unsigned count (a negative stored value
  // sign-extends, so any slice with it fails); an index at or past the length
  // stops ("Index {} out of bounds 0..{}"). An error only when a non-primitive
  // offsets or sizes array cannot answer.
  TarnelResult<uint64_t> offset_at(uint64_t index, ExecutionCtx& ctx) const;
  TarnelResult<uint64_t> size_at(uint64_t index, ExecutionCtx& ctx) const;
  // The row's elements, a slice of the elements array.
  TarnelResult<ArrayRef> list_elements_at(uint64_t index, ExecutionCtx& ctx) const;
  // [smallest offset, largest offset + size) over all rows, null and empty
  // ones included; read from the first and last row of a flagged array. An
  // array without rows is an error.
  TarnelResult<std::pair<uint64_t, uint64_t>> referenced_element_bounds(ExecutionCtx& ctx) const;
  // Total of the sizes over the element count, at most 1 (1 without elements, 0 without rows).
  TarnelResult<float> element_density(ExecutionCtx& ctx) const;

 private:
  explicit ListViewArray(ArrayRef array) : array_(std::move(array)) {}
  // `take` with the rows' validity already taken.
  TarnelResult<ListViewArray> take_windows(const ArrayRef& indices, Validity taken) const;
  ArrayRef array_;
};

}  // namespace tarnel

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::ListView>::table;
