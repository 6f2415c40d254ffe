// Fill-null with a constant: a null fill value takes the constant, a valid
// one stays; the nulls among the patch values are filled lazily.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp>
#include <tarnel/array/scalar_fn/fns/fill_null/fill_null_adaptor.hpp>

#include "sparse_registration.hpp"
#include "tarnel/sparse/sparse_compute.hpp"

namespace tarnel {

namespace {

struct SparseFillNull {
  using Encoding = Sparse;
  static constexpr std::string_view name = "Sparse";
  // Wraps the result in an optional that is never empty: this kernel either answers or fails, and
  // does not decline.
  static TarnelResult<std::optional<ArrayRef>> fill_null(const ArrayRef& array, const Scalar& fill, ExecutionCtx&) {
    TN_ASSIGN_OR_RETURN(ArrayRef filled, sparse_fill_null(array, fill));
    return std::optional<ArrayRef>(std::move(filled));
  }
};

}  // namespace

// With constant 0 and patches null and 7, the patches become 0 and 7. The fill becomes 0 if it was
// null, while a fill of 3 stays 3.
TarnelResult<ArrayRef> sparse_fill_null(const ArrayRef& array, const Scalar& fill) {
  const SparseArray sparse = *SparseArray::from_array(array);
  Scalar new_fill = fill;
  if (!sparse.fill_value().is_null()) {
    // A valid fill keeps its value but takes the constant's dtype, which the new array gets as its
    // own. The filled patch values must have that dtype too, or the constructor below returns an
    // error.
    TN_ASSIGN_OR_RETURN(new_fill, sparse.fill_value().cast(fill.dtype()));
  }
  TN_ASSIGN_OR_RETURN(Patches filled, sparse.patches().map_values(
                                          [&](const ArrayRef& values) { return fill_null_array(values, fill); }));
  return SparseArray::try_new_from_patches(filled, std::move(new_fill));
}

void register_sparse_fill_null(const EncodingTables& tables) {
  tables.execute_parent(FillNullFn::id(), Sparse::id(),
                        registered_execute_parent_kernel<Sparse, FillNullExecuteAdaptor<SparseFillNull>>());
}

}  // namespace tarnel
