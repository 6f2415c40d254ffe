// Comparison with a constant: the fill value once, the patch values lazily.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare_adaptor.hpp>
#include <tarnel/array/scalar_fn/fns/binary/operator.hpp>

#include "sparse_registration.hpp"
#include "tarnel/sparse/sparse_compute.hpp"

namespace tarnel {

namespace {

// Adapts `sparse_compare` to the form that `CompareExecuteAdaptor` takes, passing arguments and
// result through unchanged.
struct SparseCompare {
  using Encoding = Sparse;
  static constexpr std::string_view name = "Sparse";
  static TarnelResult<std::optional<ArrayRef>> compare(const ArrayRef& array, const ArrayRef& other,
                                                       CompareOperator op, ExecutionCtx& ctx) {
    return sparse_compare(array, other, op, ctx);
  }
};

}  // namespace

// Answers with a sparse boolean array over the same positions. For greater than 3 with fill 0 and
// patches 5 and 2, the new fill is false and the patches are true and false. The second patch now
// equals the fill but stays a patch, since nothing is compacted here.
TarnelResult<std::optional<ArrayRef>> sparse_compare(const ArrayRef& array, const ArrayRef& other, CompareOperator op,
                                                     ExecutionCtx& ctx) {
  const std::optional<Scalar> constant = as_constant(other);
  // Without a constant on the other side, the rows under the fill could each compare differently,
  // so the kernel declines with an empty optional.
  if (!constant) return std::optional<ArrayRef>();
  const SparseArray sparse = *SparseArray::from_array(array);
  // The fill value goes through the same comparison as the rows, so both
  // agree on types, nulls and order.
  TN_ASSIGN_OR_RETURN(ArrayRef one, binary_array(ConstantArray::make(sparse.fill_value(), 1),
                                                 ConstantArray::make(*constant, 1), to_operator(op)));
  // The fill must be a scalar to build the new array, so this one row is evaluated now.
  TN_ASSIGN_OR_RETURN(Scalar fill, one.scalar_at(0, ctx));
  const Patches patches = sparse.patches();
  // The constant is repeated once per patch value, so the work grows with the patches and not with
  // the rows.
  TN_ASSIGN_OR_RETURN(Patches compared, patches.map_values([&](const ArrayRef& values) {
    return binary_array(values, ConstantArray::make(*constant, values.len()), to_operator(op));
  }));
  // The checked constructor turns any difference in dtype between the compared patches and the new
  // fill into an error.
  TN_ASSIGN_OR_RETURN(ArrayRef result, SparseArray::try_new_from_patches(compared, std::move(fill)));
  return std::optional<ArrayRef>(std::move(result));
}

// Registers for a binary parent over a sparse child.
void register_sparse_compare(const EncodingTables& tables) {
  tables.execute_parent(BinaryFn::id(), Sparse::id(), registered_execute_parent_kernel<Sparse, CompareExecuteAdaptor<SparseCompare>>());
}

}  // namespace tarnel
