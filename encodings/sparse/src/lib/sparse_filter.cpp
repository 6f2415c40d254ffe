// Filter: the patches at kept rows, renumbered among them.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/filter/filter.hpp>
#include <tarnel/array/optimizer/parent_adaptors.hpp>

#include "sparse_registration.hpp"
#include "tarnel/sparse/sparse.hpp"

namespace tarnel {

namespace {

// Filters a sparse array by filtering its patches and leaving the fill value alone. The kernel
// registered for a Filter parent over a Sparse child reaches SparseArray::filter through this
// adaptor, which answers with an array or an error and never with an empty optional.
struct SparseFilter {
  using Encoding = Sparse;
  static constexpr std::string_view name = "Sparse";
  static TarnelResult<std::optional<ArrayRef>> filter(const ArrayRef& array, const Mask& mask, ExecutionCtx& ctx) {
    TN_ASSIGN_OR_RETURN(ArrayRef kept, SparseArray::from_array(array)->filter(mask, ctx));
    return std::optional<ArrayRef>(std::move(kept));
  }
};

}  // namespace

TarnelResult<ArrayRef> SparseArray::filter(const Mask& mask, ExecutionCtx& ctx) const {
  TN_ASSIGN_OR_RETURN(std::optional<Patches> kept, patches().filter(mask, ctx));
  // No patch was kept, and patches may not be empty, so the selected rows become a constant.
  if (!kept) return ConstantArray::make(fill_value(), mask.true_count());
  // Unlike slice and take, the result stays sparse even when every kept row is patched.
  return try_new_from_patches(*kept, fill_value());
}

void register_sparse_filter(const EncodingTables& tables) {
  tables.execute_parent(Filter::id(), Sparse::id(), registered_execute_parent_kernel<Sparse, FilterExecuteAdaptor<SparseFilter>>());
}

}  // namespace tarnel
