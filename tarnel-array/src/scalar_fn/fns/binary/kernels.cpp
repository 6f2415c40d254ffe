// A comparison whose one side is an offset array and whose other side is a
// constant runs on the offsets and bytes directly, without the view form.
#include "tarnel/array/scalar_fn/fns/binary/kernels.hpp"

#include "tarnel/array/arrays/varbin/varbin.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare_adaptor.hpp"

namespace tarnel {

namespace {

struct VarBinCompare {
  using Encoding = VarBin;
  static constexpr std::string_view name = "VarBin";
  static TarnelResult<std::optional<ArrayRef>> compare(const ArrayRef& array, const ArrayRef& other,
                                                       CompareOperator op, ExecutionCtx& ctx) {
    return VarBinArray::from_array(array)->compare(other, op, ctx);
  }
};

}  // namespace

void register_binary_kernels(const ArrayKernels& kernels) {
  kernels.register_execute_parent(kernel_key_hash(BinaryFn::id(), VarBin::id()),
                                  execute_parent_kernel<CompareExecuteAdaptor<VarBinCompare>>());
}

}  // namespace tarnel
