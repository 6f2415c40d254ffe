#include "tarnel/array/arrays/list/list_cast.hpp"

#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"

namespace tarnel {

namespace {

using Rewrite = TarnelResult<std::optional<ArrayRef>>;

Rewrite with_cast_elements(const ArrayRef& array, const DType& target, Validity validity) {
  const ListArray list = *ListArray::from_array(array);
  TN_ASSIGN_OR_RETURN(ArrayRef elements, list.elements().cast(target.element_type()));
  return std::optional<ArrayRef>(
      ListArray::new_unchecked(std::move(elements), list.offsets(), std::move(validity)).into_array());
}

struct ListCast {
  using Encoding = List;
  static constexpr std::string_view name = "List";
  static Rewrite cast(const ArrayRef& array, const DType& target, ExecutionCtx& ctx) {
    return list_cast(array, target, ctx);
  }
};

Rewrite reduce_list(const ArrayRef& child, const ArrayRef& parent, size_t) {
  if (!child.is<List>() || !parent.is<ScalarFn>() || parent.encoding_id() != CastFn::id()) {
    return std::optional<ArrayRef>();
  }
  if (child.dtype() == parent.dtype()) return std::optional<ArrayRef>(child);
  return list_reduce_cast(child, parent.dtype());
}

}  // namespace

Rewrite list_cast(const ArrayRef& array, const DType& target, ExecutionCtx& ctx) {
  if (!target.is_list()) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  TN_ASSIGN_OR_RETURN(Validity cast, std::move(validity).cast_nullability(target.nullability(), array.len(), ctx));
  return with_cast_elements(array, target, std::move(cast));
}

Rewrite list_reduce_cast(const ArrayRef& array, const DType& target) {
  if (!target.is_list()) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  TN_ASSIGN_OR_RETURN(std::optional<Validity> cast,
                      std::move(validity).reduce_cast_nullability(target.nullability(), array.len()));
  if (!cast) return std::optional<ArrayRef>();
  return with_cast_elements(array, target, std::move(*cast));
}

void register_list_cast_kernels(const ArrayKernels& kernels) {
  static constinit const ReduceParentKernel kListCastReduce{"ListCastReduce", &reduce_list};
  kernels.register_reduce_parent(CastFn::id(), List::id(), kListCastReduce);
  kernels.register_execute_parent(kernel_key_hash(CastFn::id(), List::id()),
                                  execute_parent_kernel<CastExecuteAdaptor<ListCast>>());
}

}  // namespace tarnel
