/*
 * Lets a primitive array answer between, fill-null and zip directly when it is the first argument
 * of such a function. Each adaptor asks first_argument_of whether the parent applies its function
 * to this child, unpacks the remaining arguments and hands them to the matching primitive routine.
 * An empty optional means the adaptor declines; an error is passed up. The adaptors take effect
 * once register_primitive_compute_kernels has entered them in the kernel table.
 */
#include "tarnel/array/arrays/primitive/compute/kernels.hpp"

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/primitive/compute/between.hpp"
#include "tarnel/array/arrays/primitive/compute/fill_null.hpp"
#include "tarnel/array/arrays/primitive/compute/zip.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare.hpp"
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip.hpp"

namespace tarnel {

namespace {

using Answer = TarnelResult<std::optional<ArrayRef>>;

// The arguments of `parent` when it applies function F with `child` as its first argument.
template <class F>
std::optional<std::vector<ArrayRef>> first_argument_of(const ArrayRef& child, const ArrayRef& parent,
                                                       size_t child_index) {
  // A primitive array in a later position, such as a bound of between, is declined, since the
  // routines treat the child as argument 0.
  if (child_index != 0 || !child.is<Primitive>()) return std::nullopt;
  const ScalarFnData* data = parent.data_if<ScalarFn>();
  // The null test comes first because the parent may be no scalar function at all.
  if (data == nullptr || !data->scalar_fn.is<F>()) return std::nullopt;
  // The children come back in argument order with the child itself at 0, so the adaptors read the
  // others from 1 on.
  return ScalarFnArray::from_array(parent)->children();
}

struct BetweenExecuteAdaptor {
  static void fmt_debug(DebugWriter& w) { w.unit("BetweenExecuteAdaptor(Primitive)"); }
  static Answer execute_parent(const ArrayRef& child, const ArrayRef& parent, size_t child_index, ExecutionCtx&) {
    auto args = first_argument_of<BetweenFn>(child, parent, child_index);
    if (!args) return std::optional<ArrayRef>();
    // A precondition may fail, settle the answer early or leave it open; the typed routine runs
    // only in the last case.
    TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> early, between_precondition(child, (*args)[1], (*args)[2]));
    if (early) return early;
    // Reading the options as those of BetweenFn relies on first_argument_of having matched that
    // function.
    const BetweenOptions& options = parent.data<ScalarFn>().scalar_fn.options<BetweenFn>();
    return primitive_between(*PrimitiveArray::from_array(child), (*args)[1], (*args)[2], options);
  }
};

struct FillNullExecuteAdaptor {
  static void fmt_debug(DebugWriter& w) { w.unit("FillNullExecuteAdaptor(Primitive)"); }
  static Answer execute_parent(const ArrayRef& child, const ArrayRef& parent, size_t child_index, ExecutionCtx& ctx) {
    auto args = first_argument_of<FillNullFn>(child, parent, child_index);
    if (!args) return std::optional<ArrayRef>();
    // Only a constant fill is handled here; a fill that varies by row is declined.
    std::optional<Scalar> fill = as_constant((*args)[1]);
    if (!fill) return std::optional<ArrayRef>();
    TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> early, fill_null_precondition(child, *fill));
    if (early) return early;
    return primitive_fill_null(*PrimitiveArray::from_array(child), *fill, ctx);
  }
};

// Unlike the other two, this adaptor has no precondition step: both remaining arguments go
// straight to primitive_zip.
struct ZipExecuteAdaptor {
  static void fmt_debug(DebugWriter& w) { w.unit("ZipExecuteAdaptor(Primitive)"); }
  static Answer execute_parent(const ArrayRef& child, const ArrayRef& parent, size_t child_index, ExecutionCtx& ctx) {
    auto args = first_argument_of<ZipFn>(child, parent, child_index);
    if (!args) return std::optional<ArrayRef>();
    return primitive_zip(*PrimitiveArray::from_array(child), (*args)[1], (*args)[2], ctx);
  }
};

}  // namespace

// Each key is built from the function's id followed by the child encoding's id. A lookup has to
// use the same order to find the kernel.
void register_primitive_compute_kernels(const ArrayKernels& kernels) {
  kernels.register_execute_parent(kernel_key_hash(BetweenFn::id(), Primitive::id()),
                                  execute_parent_kernel<BetweenExecuteAdaptor>());
  kernels.register_execute_parent(kernel_key_hash(FillNullFn::id(), Primitive::id()),
                                  execute_parent_kernel<FillNullExecuteAdaptor>());
  kernels.register_execute_parent(kernel_key_hash(ZipFn::id(), Primitive::id()),
                                  execute_parent_kernel<ZipExecuteAdaptor>());
}

}  // namespace tarnel
