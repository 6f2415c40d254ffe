#include "tarnel/array/arrays/listview/listview_cast.hpp"

#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"

namespace tarnel {

namespace {

using Rewrite = TarnelResult<std::optional<ArrayRef>>;

Rewrite with_cast_elements(const ArrayRef& array, const DType& target, Validity validity) {
  const ListViewArray view = *ListViewArray::from_array(array);
  TN_ASSIGN_OR_RETURN(ArrayRef elements, view.elements().cast(target.element_type()));
  // Casting elements keeps every row's window, so the rows stay where they were.
  return std::optional<ArrayRef>(ListViewArray::new_unchecked(std::move(elements), view.offsets(), view.sizes(),
                                                              std::move(validity), view.is_zero_copy_to_list())
                                     .into_array());
}

struct ListViewCast {
  using Encoding = ListView;
  static constexpr std::string_view name = "ListView";
  static Rewrite cast(const ArrayRef& array, const DType& target, ExecutionCtx& ctx) {
    return listview_cast(array, target, ctx);
  }
};

Rewrite reduce_listview(const ArrayRef& child, const ArrayRef& parent, size_t) {
  if (!child.is<ListView>() || !parent.is<ScalarFn>() || parent.encoding_id() != CastFn::id()) {
    return std::optional<ArrayRef>();
  }
  if (child.dtype() == parent.dtype()) return std::optional<ArrayRef>(child);
  return listview_reduce_cast(child, parent.dtype());
}

}  // namespace

Rewrite listview_cast(const ArrayRef& array, const DType& target, ExecutionCtx& ctx) {
  if (!target.is_list()) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  TN_ASSIGN_OR_RETURN(Validity cast, std::move(validity).cast_nullability(target.nullability(), array.len(), ctx));
  return with_cast_elements(array, target, std::move(cast));
}

Rewrite listview_reduce_cast(const ArrayRef& array, const DType& target) {
  if (!target.is_list()) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  TN_ASSIGN_OR_RETURN(std::optional<Validity> cast,
                      std::move(validity).reduce_cast_nullability(target.nullability(), array.len()));
  if (!cast) return std::optional<ArrayRef>();
  return with_cast_elements(array, target, std::move(*cast));
}

void register_listview_cast_kernels(const ArrayKernels& kernels) {
  static constinit const ReduceParentKernel kListViewCastReduce{"ListViewCastReduce", &reduce_listview};
  kernels.register_reduce_parent(CastFn::id(), ListView::id(), kListViewCastReduce);
  kernels.register_execute_parent(kernel_key_hash(CastFn::id(), ListView::id()),
                                  execute_parent_kernel<CastExecuteAdaptor<ListViewCast>>());
}

}  // namespace tarnel
