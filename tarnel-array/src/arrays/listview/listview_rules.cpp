// Slice of list-view arrays: the windows of rows [start, end) over the same
// elements; offsets, sizes and a validity array are cut to those rows.
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"

namespace tarnel {

namespace {

TarnelResult<std::optional<ArrayRef>> slice_listview(const ArrayRef& child, uint64_t start, uint64_t end) {
  const ListViewArray list = *ListViewArray::from_array(child);
  TN_ASSIGN_OR_RETURN(ArrayRef offsets, list.offsets().slice(start, end));
  TN_ASSIGN_OR_RETURN(ArrayRef sizes, list.sizes().slice(start, end));
  TN_ASSIGN_OR_RETURN(Validity rows, slice_validity(list.validity(), start, end));
  // Rows that lay back to back in order still do.
  return std::optional<ArrayRef>(ListViewArray::new_unchecked(list.elements(), std::move(offsets), std::move(sizes),
                                                              std::move(rows), list.is_zero_copy_to_list())
                                     .into_array());
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> ListView::reduce_parent(const Data&, const ArrayRef& child,
                                                              const ArrayRef& parent, size_t slot) {
  return reduce_slice_parent(child, parent, slot, &slice_listview);
}

}  // namespace tarnel
