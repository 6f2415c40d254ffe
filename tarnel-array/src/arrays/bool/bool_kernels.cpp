// The take of a boolean child of a lazy take.
#include "optimizer/selection_kernels.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/optimizer/parent_adaptors.hpp"

namespace tarnel {

namespace {

struct BoolSelect {
  using Encoding = Bool;
  static constexpr std::string_view name = "Bool";
  static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& values, const ArrayRef& codes,
                                                    ExecutionCtx& ctx) {
    // The result of from_array is dereferenced without a check, so values must be a Bool array;
    // registration under a Bool child keeps that.
    return BoolArray::from_array(values)->take(codes, ctx);
  }
};

}  // namespace

void register_bool_selection_kernels(const ArrayKernels& kernels) {
  // The key names the parent first and the child second: a Dict whose values are Bool, with the
  // codes as indices.
  kernels.register_execute_parent(kernel_key_hash(Dict::id(), Bool::id()),
                                  execute_parent_kernel<TakeExecuteAdaptor<BoolSelect>>());
}

}  // namespace tarnel
