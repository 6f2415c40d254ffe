/*
 * Gives grouped aggregation one view of list arrays, whether they store offsets and sizes or a
 * fixed list size. ListGroups wraps the array and reaches its elements and validity, and can swap
 * the elements for the same values in another encoding. GroupRanges then tells where each group's
 * elements start and how many there are, by arithmetic for fixed sizes and from stored pairs
 * otherwise.
 */
#include "aggregate_fn/stats_util.hpp"
#include "tarnel/array/aggregate_fn/list_groups.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execute_to_buffer.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar_fn/fns/zip/cast_to.hpp"
#include "tarnel/array/validity/validity.hpp"

namespace tarnel {

std::optional<ListGroups> ListGroups::from_array(ArrayRef array) {
  // The flag set here decides how later methods read array_, so it has to match the encoding.
  // Other encodings give an empty result: the caller executes the array first.
  if (array.is<ListView>()) return ListGroups(std::move(array), false);
  if (array.is<FixedSizeList>()) return ListGroups(std::move(array), true);
  return std::nullopt;
}

const ArrayRef& ListGroups::elements() const {
  if (fixed_size_) return FixedSizeListArray::elements(array_);
  return ListViewArray::from_array(array_)->elements();
}

// Offsets, sizes and validity are carried over unchanged, so the new elements must hold the same
// values at the same positions as the old ones.
TarnelResult<ListGroups> ListGroups::with_elements(ArrayRef elements) const {
  if (fixed_size_) {
    ArrayRef rebuilt = FixedSizeListArray::rebuild(array_, std::move(elements), FixedSizeListArray::validity(array_));
    return ListGroups(std::move(rebuilt), true);
  }
  const ListViewArray lists = *ListViewArray::from_array(array_);
  ArrayRef rebuilt = ListViewArray::new_unchecked(std::move(elements), lists.offsets(), lists.sizes(),
                                                  lists.validity(), lists.is_zero_copy_to_list())
                         .into_array();
  return ListGroups(std::move(rebuilt), false);
}

// Tells which lists are null, not which elements are.
TarnelResult<Mask> ListGroups::validity_mask(ExecutionCtx& ctx) const {
  TN_ASSIGN_OR_RETURN(Validity validity, array_.validity());
  return aggregate_fn_detail::checked_mask(validity, array_.len(), ctx);
}

TarnelResult<GroupRanges> GroupRanges::from_groups(const ListGroups& groups, ExecutionCtx& ctx) {
  // Fixed-size lists need no execution, as the list size and the group count determine every
  // range.
  if (groups.is_fixed_size()) return fixed(groups.len(), FixedSizeListArray::list_size(groups.array()));
  const ListViewArray lists = *ListViewArray::from_array(groups.array());
  const DType& dtype = lists.offsets().dtype();
  // Checked before the dispatch on integer types below, which has no case for anything else.
  if (!dtype.is_primitive() || !ptype_is_int(dtype.as_ptype())) {
    return TarnelError::invalid_argument(fmt::format("list offsets and sizes must be integers, got {}", dtype));
  }
  // Sizes take the offsets' type: a size no offset could reach fails the cast.
  TN_ASSIGN_OR_RETURN(ArrayRef sizes, cast_to(lists.sizes(), dtype, &ctx.session()));
  // A null offset or size fails the execution: no range can be read from it.
  return match_each_integer_ptype(dtype.as_ptype(), [&]<class T>() -> TarnelResult<GroupRanges> {
    TN_ASSIGN_OR_RETURN(Buffer<T> offset_values, execute_to_buffer<T>(lists.offsets(), ctx));
    TN_ASSIGN_OR_RETURN(Buffer<T> size_values, execute_to_buffer<T>(sizes, ctx));
    TN_ASSIGN_OR_RETURN(auto pairs, collect_pairs<T>(offset_values.as_slice(), size_values.as_slice()));
    return explicit_ranges(std::move(pairs));
  });
}

std::pair<uint64_t, uint64_t> GroupRanges::range(uint64_t i) const {
  if (i >= count_) tarnel_stop("range index out of bounds");
  // Without stored pairs the range is computed: with a list size of 3, group 2 gives {6, 3}.
  if (ranges_.empty()) return {i * size_, size_};
  return ranges_[i];
}

}  // namespace tarnel
