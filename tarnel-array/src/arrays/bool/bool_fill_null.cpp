#include "tarnel/array/arrays/bool/bool_fill_null.hpp"

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null_adaptor.hpp"

namespace tarnel {

namespace {

struct BoolFillNull {
  using Encoding = Bool;
  static constexpr std::string_view name = "Bool";
  static TarnelResult<std::optional<ArrayRef>> fill_null(const ArrayRef& array, const Scalar& fill,
                                                         ExecutionCtx& ctx) {
    return bool_fill_null(array, fill, ctx);
  }
};

}  // namespace

void register_bool_fill_null_kernels(const ArrayKernels& kernels) {
  kernels.register_execute_parent(kernel_key_hash(FillNullFn::id(), Bool::id()),
                                  execute_parent_kernel<FillNullExecuteAdaptor<BoolFillNull>>());
}

}  // namespace tarnel
