// Nullability casts of view arrays: the views and data buffers are shared,
// only the dtype and the validity change. Text and bytes are not cast into
// each other here: the cast function finds no kernel for them.
#include "tarnel/array/arrays/varbinview/varbinview.hpp"

namespace tarnel {

TarnelResult<std::optional<ArrayRef>> VarBinViewArray::cast(const DType& target, ExecutionCtx& ctx) const {
  if (target == dtype()) return std::optional<ArrayRef>(array_);
  if (!dtype().eq_ignore_nullability(target)) return std::optional<ArrayRef>{};
  const Nullability n = target.nullability();
  TN_ASSIGN_OR_RETURN(Validity cast, validity().cast_nullability(n, len(), ctx));
  return std::optional<ArrayRef>(
      new_handle_unchecked(views_handle(), buffers(), dtype().with_nullability(n), std::move(cast)).into_array());
}

TarnelResult<std::optional<ArrayRef>> VarBinViewArray::cast_reduce(const DType& target) const {
  if (target == dtype()) return std::optional<ArrayRef>(array_);
  if (!dtype().eq_ignore_nullability(target)) return std::optional<ArrayRef>{};
  const Nullability n = target.nullability();
  TN_ASSIGN_OR_RETURN(std::optional<Validity> cast, validity().reduce_cast_nullability(n, len()));
  if (!cast) return std::optional<ArrayRef>{};
  return std::optional<ArrayRef>(
      new_handle_unchecked(views_handle(), buffers(), dtype().with_nullability(n), std::move(*cast)).into_array());
}

}  // namespace tarnel
