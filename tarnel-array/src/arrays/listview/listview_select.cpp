// Filter, mask and take of list views: only the rows' offsets, sizes and
// validity change; the elements are shared and never read.
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

// A null index leaves a null in the taken offsets or sizes; its row is null,
// so it becomes an empty window at 0.
TarnelResult<ArrayRef> zero_nulls(ArrayRef taken) {
  if (!taken.dtype().is_nullable()) return taken;
  const DType plain = taken.dtype().with_nullability(Nullability::NonNullable);
  return fill_null_array(std::move(taken), Scalar::zero_value(plain));
}

}  // namespace

TarnelResult<ListViewArray> ListViewArray::filter_views(const Mask& mask) const {
  TN_ASSIGN_OR_RETURN(ArrayRef kept_offsets, offsets().filter(mask));
  TN_ASSIGN_OR_RETURN(ArrayRef kept_sizes, sizes().filter(mask));
  TN_ASSIGN_OR_RETURN(Validity kept, validity().filter(mask));
  // Dropped rows leave gaps in the elements, so the rows no longer lie back to back.
  return new_unchecked(elements(), std::move(kept_offsets), std::move(kept_sizes), std::move(kept));
}

TarnelResult<ListViewArray> ListViewArray::mask(const ArrayRef& mask) const {
  TN_ASSIGN_OR_RETURN(Validity both, Validity::and_(validity(), Validity::from_array(mask)));
  return new_unchecked(elements(), offsets(), sizes(), std::move(both), is_zero_copy_to_list());
}

TarnelResult<ListViewArray> ListViewArray::take(const ArrayRef& indices) const {
  TN_ASSIGN_OR_RETURN(Validity taken, validity().take(indices));
  return take_windows(indices, std::move(taken));
}

TarnelResult<ListViewArray> ListViewArray::take(const ArrayRef& indices, ExecutionCtx& ctx) const {
  TN_ASSIGN_OR_RETURN(Validity taken, validity().take(indices, ctx));
  return take_windows(indices, std::move(taken));
}

TarnelResult<ListViewArray> ListViewArray::take_windows(const ArrayRef& indices, Validity taken) const {
  TN_ASSIGN_OR_RETURN(ArrayRef taken_offsets, offsets().take(indices));
  TN_ASSIGN_OR_RETURN(ArrayRef taken_sizes, sizes().take(indices));
  TN_ASSIGN_OR_RETURN(taken_offsets, zero_nulls(std::move(taken_offsets)));
  TN_ASSIGN_OR_RETURN(taken_sizes, zero_nulls(std::move(taken_sizes)));
  return new_unchecked(elements(), std::move(taken_offsets), std::move(taken_sizes), std::move(taken));
}

}  // namespace tarnel
