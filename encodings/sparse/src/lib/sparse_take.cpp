// Take: the patches of the rows the codes name (codes that name no row are
// the patches' error); a null code over a non-null fill value becomes a null
// patch, so the row reads null and not the fill.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/optimizer/parent_adaptors.hpp>

#include "sparse_registration.hpp"
#include "tarnel/sparse/sparse.hpp"

namespace tarnel {

namespace {

struct SparseTake {
  using Encoding = Sparse;
  static constexpr std::string_view name = "Sparse";
  static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& values, const ArrayRef& codes,
                                                    ExecutionCtx& ctx) {
    TN_ASSIGN_OR_RETURN(ArrayRef taken, SparseArray::from_array(values)->take(codes, ctx));
    return std::optional<ArrayRef>(std::move(taken));
  }
};

}  // namespace

TarnelResult<ArrayRef> SparseArray::take(const ArrayRef& codes, ExecutionCtx& ctx) const {
  const DType result = array_.dtype().union_nullability(codes.dtype().nullability());
  const Patches own = patches();
  std::optional<Patches> taken;
  if (fill_value().is_null()) {
    TN_ASSIGN_OR_RETURN(taken, own.take(codes, ctx));
  } else {
    TN_ASSIGN_OR_RETURN(taken, own.take_including_nulls(codes, ctx));
  }
  TN_ASSIGN_OR_RETURN(Scalar fill, fill_value().cast(result));
  if (!taken) return ConstantArray::make(std::move(fill), codes.len());
  if (taken->num_patches() == taken->array_len()) return taken->values();
  return try_new_from_patches(*taken, std::move(fill));
}

void register_sparse_take(const EncodingTables& tables) {
  tables.execute_parent(Dict::id(), Sparse::id(), registered_execute_parent_kernel<Sparse, TakeExecuteAdaptor<SparseTake>>());
}

}  // namespace tarnel
