// Slice: the patches inside the range, the rest stays the fill value.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/optimizer/parent_adaptors.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>

#include "sparse_registration.hpp"
#include "tarnel/sparse/sparse.hpp"

namespace tarnel {

namespace {

// The context serves the patch search.
struct SparseSlice {
  using Encoding = Sparse;
  static constexpr std::string_view name = "Sparse";
  static TarnelResult<std::optional<ArrayRef>> slice(const ArrayRef& child, uint64_t start, uint64_t end,
                                                     ExecutionCtx& ctx) {
    TN_ASSIGN_OR_RETURN(ArrayRef sliced, SparseArray::from_array(child)->slice(start, end, ctx));
    return std::optional<ArrayRef>(std::move(sliced));
  }
};

}  // namespace

// Picks the form of the result from the patches left in the range. With patches at rows 2, 3 and
// 7, rows 4 to 6 give a constant, rows 2 to 4 the patch values themselves, and rows 1 to 4 a
// sparse array (ends exclusive).
TarnelResult<ArrayRef> SparseArray::slice(uint64_t start, uint64_t end, ExecutionCtx& ctx) const {
  TN_ASSIGN_OR_RETURN(std::optional<Patches> kept, patches().slice(start, end, ctx));
  // The comparison keeps the unsigned subtraction from wrapping when end lies before start.
  if (!kept) return ConstantArray::make(fill_value(), end > start ? end - start : 0);
  // One patch per row, in row order, means that the values already are the sliced rows.
  if (kept->num_patches() == kept->array_len()) return kept->values();
  return from_patches_unchecked(*kept, fill_value());
}

void register_sparse_slice(const EncodingTables& tables) {
  tables.execute_parent(Slice::id(), Sparse::id(), registered_execute_parent_kernel<Sparse, SliceExecuteAdaptor<SparseSlice>>());
}

}  // namespace tarnel
