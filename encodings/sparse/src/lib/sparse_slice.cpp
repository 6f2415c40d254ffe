// Slice: the patches inside the range, the rest stays the fill value.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/utils/debug.hpp>

#include "sparse_registration.hpp"
#include "tarnel/sparse/sparse.hpp"

namespace tarnel {

namespace {

// The slice adaptor's cases, with the execution context that the patch
// search needs.
struct SparseSliceKernel {
  static void fmt_debug(DebugWriter& w) { w.unit("SliceExecuteAdaptor(Sparse)"); }
  static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef& parent,
                                                              size_t child_index, ExecutionCtx& ctx) {
    const std::optional<SparseArray> sparse = SparseArray::from_array(child);
    const SliceData* range = parent.data_if<Slice>();
    if (!sparse || range == nullptr) return std::optional<ArrayRef>();
    TN_ASSERT(child_index == 0, "a slice has one child");
    if (range->start == 0 && range->end == child.len()) return std::optional<ArrayRef>(child);
    if (range->start >= range->end) {
      TN_ASSIGN_OR_RETURN(Canonical empty, Canonical::empty(child.dtype()));
      return std::optional<ArrayRef>(std::move(empty).into_array());
    }
    TN_ASSIGN_OR_RETURN(ArrayRef sliced, sparse->slice(range->start, range->end, ctx));
    return std::optional<ArrayRef>(std::move(sliced));
  }
};

}  // namespace

TarnelResult<ArrayRef> SparseArray::slice(uint64_t start, uint64_t end, ExecutionCtx& ctx) const {
  TN_ASSIGN_OR_RETURN(std::optional<Patches> kept, patches().slice(start, end, ctx));
  if (!kept) return ConstantArray::make(fill_value(), end > start ? end - start : 0);
  if (kept->num_patches() == kept->array_len()) return kept->values();
  return from_patches_unchecked(*kept, fill_value());
}

void register_sparse_slice(const EncodingTables& tables) {
  tables.execute_parent(Slice::id(), Sparse::id(), execute_parent_kernel<SparseSliceKernel>());
}

}  // namespace tarnel
