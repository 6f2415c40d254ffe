// Between constant bounds: the fill value once, the patch values lazily.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp>
#include <tarnel/array/scalar_fn/fns/between/between_adaptor.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare.hpp>
#include <tarnel/utils/debug.hpp>

#include "sparse_registration.hpp"
#include "tarnel/sparse/sparse_compute.hpp"

namespace tarnel {

namespace {

// The fill value's answer is read through the execution context.
struct SparseBetween {
  using Encoding = Sparse;
  static constexpr std::string_view name = "Sparse";
  // Hands the call on unchanged; an empty optional from `sparse_between` passes through as the
  // kernel declining.
  static TarnelResult<std::optional<ArrayRef>> between(const ArrayRef& child, const ArrayRef& lower,
                                                       const ArrayRef& upper, const BetweenOptions& options,
                                                       ExecutionCtx& ctx) {
    return sparse_between(child, lower, upper, options, ctx);
  }
};

}  // namespace

// The result is a sparse array over the same patch positions. With fill 0, patches 5 at row 2 and
// 50 at row 7, and bounds 1 and 10, the new fill is false and the patches are true and false, so
// only row 2 is true.
TarnelResult<std::optional<ArrayRef>> sparse_between(const ArrayRef& array, const ArrayRef& lower,
                                                     const ArrayRef& upper, const BetweenOptions& options,
                                                     ExecutionCtx& ctx) {
  const std::optional<Scalar> low = as_constant(lower);
  const std::optional<Scalar> high = as_constant(upper);
  // Bounds that vary by row have no single answer for the fill value, so the kernel declines
  // unless both are constant.
  if (!low || !high) return std::optional<ArrayRef>();
  // `array` must be sparse, as the optional is dereferenced without a test; the registration below
  // is keyed on `Sparse::id()`.
  const SparseArray sparse = *SparseArray::from_array(array);
  // A one-row array sends the fill value through the same function and options as the patches, so
  // strict or inclusive bounds treat both alike.
  TN_ASSIGN_OR_RETURN(ArrayRef one, between_array(ConstantArray::make(sparse.fill_value(), 1),
                                                  ConstantArray::make(*low, 1), ConstantArray::make(*high, 1),
                                                  options));
  TN_ASSIGN_OR_RETURN(Scalar fill, one.scalar_at(0, ctx));
  // The bounds are stretched to the number of patch values, not to the array's length, since only
  // the patches are compared here.
  TN_ASSIGN_OR_RETURN(Patches within, sparse.patches().map_values([&](const ArrayRef& values) {
    return between_array(values, ConstantArray::make(*low, values.len()), ConstantArray::make(*high, values.len()),
                         options);
  }));
  TN_ASSIGN_OR_RETURN(ArrayRef result, SparseArray::try_new_from_patches(within, std::move(fill)));
  return std::optional<ArrayRef>(std::move(result));
}

// Ties the kernel to a between parent over a sparse child.
void register_sparse_between(const EncodingTables& tables) {
  tables.execute_parent(BetweenFn::id(), Sparse::id(), registered_execute_parent_kernel<Sparse, BetweenExecuteAdaptor<SparseBetween>>());
}

}  // namespace tarnel
