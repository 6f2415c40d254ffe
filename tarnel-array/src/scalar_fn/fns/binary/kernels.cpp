// A comparison whose one side is an offset array and whose other side is a
// non-null constant runs on the offsets and bytes directly, without the view
// form. Null constants and empty arrays are left to the generic path, which
// answers them without reading the array.
#include "tarnel/array/scalar_fn/fns/binary/kernels.hpp"

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/varbin/varbin.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"

namespace tarnel {

namespace {

struct CompareExecuteAdaptor {
  static void fmt_debug(DebugWriter& w) { w.unit("CompareExecuteAdaptor(VarBin)"); }
  static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef& parent,
                                                              size_t child_index, ExecutionCtx& ctx) {
    if (!parent.is<ScalarFn>() || child_index > 1 || child.is_empty()) return std::optional<ArrayRef>();
    const BinaryOpts* opts = parent.data<ScalarFn>().scalar_fn.options_if<BinaryFn>();
    if (opts == nullptr || !is_comparison(opts->op)) return std::optional<ArrayRef>();
    const ArrayRef& other = parent.slots()[1 - child_index];
    if (!other || !other.is<Constant>() || other.data<Constant>().scalar.is_null()) return std::optional<ArrayRef>();
    const CompareOperator op = child_index == 0 ? to_compare_operator(opts->op) : mirror(to_compare_operator(opts->op));
    return VarBinArray::from_array(child)->compare(other, op, ctx);
  }
};

}  // namespace

void register_binary_kernels(const ArrayKernels& kernels) {
  kernels.register_execute_parent(kernel_key_hash(BinaryFn::id(), VarBin::id()),
                                  execute_parent_kernel<CompareExecuteAdaptor>());
}

}  // namespace tarnel
