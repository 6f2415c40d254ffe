/*
 * Gathers the between, fill-null and zip kernels for primitive arrays in one struct of static
 * functions and registers each under its function's id paired with the Primitive id. The execute
 * adaptors take that struct as their template argument, and its functions forward to the free
 * functions that do the work.
 */
#include "tarnel/array/arrays/primitive/primitive_compute_kernels.hpp"

#include "tarnel/array/arrays/primitive/primitive_between.hpp"
#include "tarnel/array/arrays/primitive/primitive_fill_null.hpp"
#include "tarnel/array/arrays/primitive/primitive_zip.hpp"
#include "tarnel/array/scalar_fn/fns/between/between_adaptor.hpp"
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null_adaptor.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip_adaptor.hpp"

namespace tarnel {

namespace {

// Each function dereferences from_array unchecked, so its first argument must be a primitive
// array.
struct PrimitiveCompute {
  using Encoding = Primitive;
  static constexpr std::string_view name = "Primitive";
  static TarnelResult<std::optional<ArrayRef>> between(const ArrayRef& array, const ArrayRef& lower,
                                                       const ArrayRef& upper, const BetweenOptions& options) {
    return primitive_between(*PrimitiveArray::from_array(array), lower, upper, options);
  }
  static TarnelResult<std::optional<ArrayRef>> fill_null(const ArrayRef& array, const Scalar& fill,
                                                         ExecutionCtx& ctx) {
    return primitive_fill_null(*PrimitiveArray::from_array(array), fill, ctx);
  }
  // Only if_true is unwrapped as primitive; if_false and the mask are passed on in whatever
  // encoding they have.
  static TarnelResult<std::optional<ArrayRef>> zip(const ArrayRef& if_true, const ArrayRef& if_false,
                                                   const ArrayRef& mask, ExecutionCtx& ctx) {
    return primitive_zip(*PrimitiveArray::from_array(if_true), if_false, mask, ctx);
  }
};

}  // namespace

// The key hashes the function id first and the encoding id second; keep that order for new
// entries.
void register_primitive_compute_kernels(const ArrayKernels& kernels) {
  kernels.register_execute_parent(kernel_key_hash(BetweenFn::id(), Primitive::id()),
                                  execute_parent_kernel<BetweenExecuteAdaptor<PrimitiveCompute>>());
  kernels.register_execute_parent(kernel_key_hash(FillNullFn::id(), Primitive::id()),
                                  execute_parent_kernel<FillNullExecuteAdaptor<PrimitiveCompute>>());
  kernels.register_execute_parent(kernel_key_hash(ZipFn::id(), Primitive::id()),
                                  execute_parent_kernel<ZipExecuteAdaptor<PrimitiveCompute>>());
}

}  // namespace tarnel
