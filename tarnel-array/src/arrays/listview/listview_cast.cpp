/*
 * Casts list views by casting their elements through the ElementsCast helper shared with other
 * list code. ListViewElements tells that helper how to reach the elements and how to put a list
 * view together again, and both cast functions and the kernel registration go through the same
 * instantiation.
 */
#include "tarnel/array/arrays/listview/listview_cast.hpp"
#include "tarnel/array/array/encoding_tables.hpp"

#include "arrays/list/list_elements_cast.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"

namespace tarnel {

namespace {

// Casting elements keeps every row's window, so the rows stay where they were.
struct ListViewElements {
  using Encoding = ListView;
  static constexpr std::string_view name = "ListView";
  static bool accepts(const ArrayRef&, const DType& target) { return target.is_list(); }
  static const ArrayRef& elements(const ArrayRef& array) { return array.slots()[0]; }
  // The flag can be carried over because offsets and sizes are reused as they are. The array must
  // be a ListView, as the optional is dereferenced unchecked.
  static ArrayRef rebuild(const ArrayRef& array, ArrayRef elements, Validity validity) {
    const ListViewArray view = *ListViewArray::from_array(array);
    return ListViewArray::new_unchecked(std::move(elements), view.offsets(), view.sizes(), std::move(validity),
                                        view.is_zero_copy_to_list())
        .into_array();
  }
};

using ListViewCast = list_cast_detail::ElementsCast<ListViewElements>;

}  // namespace

TarnelResult<std::optional<ArrayRef>> listview_cast(const ArrayRef& array, const DType& target, ExecutionCtx& ctx) {
  return ListViewCast::cast(array, target, ctx);
}

TarnelResult<std::optional<ArrayRef>> listview_reduce_cast(const ArrayRef& array, const DType& target) {
  return ListViewCast::reduce_cast(array, target);
}

void register_listview_cast(const EncodingTables& tables) { ListViewCast::register_kernels(tables); }

}  // namespace tarnel
