// The parent-reduce rules of list views: a filter, a mask, a slice or a take
// (a dictionary over list-view values) of a list view is a list view over the
// same elements, so the selection never reaches the elements; a cast wraps
// the elements in a lazy cast.
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/listview/listview_cast.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/optimizer/parent_adaptors.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"

namespace tarnel {

namespace {

std::optional<ArrayRef> some(ListViewArray array) { return std::optional<ArrayRef>(std::move(array).into_array()); }

TarnelResult<std::optional<ArrayRef>> slice_listview(const ArrayRef& child, uint64_t start, uint64_t end) {
  const ListViewArray list = *ListViewArray::from_array(child);
  TN_ASSIGN_OR_RETURN(ArrayRef offsets, list.offsets().slice(start, end));
  TN_ASSIGN_OR_RETURN(ArrayRef sizes, list.sizes().slice(start, end));
  TN_ASSIGN_OR_RETURN(Validity rows, slice_validity(list.validity(), start, end));
  // Rows that lay back to back in order still do.
  return some(ListViewArray::new_unchecked(list.elements(), std::move(offsets), std::move(sizes), std::move(rows),
                                           list.is_zero_copy_to_list()));
}

TarnelResult<std::optional<ArrayRef>> filter_listview(const ArrayRef& child, const Mask& mask) {
  TN_ASSIGN_OR_RETURN(ListViewArray kept, ListViewArray::from_array(child)->filter_views(mask));
  return some(std::move(kept));
}

TarnelResult<std::optional<ArrayRef>> take_listview(const ArrayRef& child, const ArrayRef& codes) {
  TN_ASSIGN_OR_RETURN(ListViewArray taken, ListViewArray::from_array(child)->take(codes));
  return some(std::move(taken));
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> ListView::reduce_parent(const Data&, const ArrayRef& child,
                                                              const ArrayRef& parent, size_t slot) {
  const ListViewArray list = *ListViewArray::from_array(child);
  if (parent.encoding_id() == CastFn::id()) return reduce_cast_parent<ListView>(child, parent, &listview_reduce_cast);
  if (parent.is<Filter>()) return reduce_filter_parent(child, parent, slot, &filter_listview);
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> mask, mask_parent_argument(parent, slot));
  if (mask) {
    TN_ASSIGN_OR_RETURN(ListViewArray masked, list.mask(*mask));
    return some(std::move(masked));
  }
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &slice_listview);
  if (parent.is<Dict>()) return adaptor_detail::reduce_take_parent(child, parent, slot, &take_listview);
  return std::optional<ArrayRef>();
}

}  // namespace tarnel
