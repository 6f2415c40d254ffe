// The folds of a boolean array into lazy parents, and the kernels they use.
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/array/validity/mask_execute.hpp"

namespace tarnel {

TarnelResult<std::optional<ArrayRef>> BoolArray::cast_rule(const DType& target) const {
  if (!target.is_boolean()) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(std::optional<Validity> cast, validity().reduce_cast_nullability(target.nullability(), len()));
  if (!cast) return std::optional<ArrayRef>();
  return std::optional<ArrayRef>(new_unchecked(data().bits, offset(), len(), std::move(*cast)).into_array());
}

TarnelResult<ArrayRef> BoolArray::mask_with(const ArrayRef& mask) const {
  (void)data().bits.expect_host();
  Validity keep = Validity::from_array(mask);
  if (mask.dtype().is_nullable()) {
    // A null in the mask hides its row, like false.
    ExecutionCtx ctx(array_library_session());
    TN_ASSIGN_OR_RETURN(Mask rows, execute_mask_nullable(mask, ctx));
    keep = Validity::from_mask(std::move(rows), Nullability::Nullable);
  }
  TN_ASSIGN_OR_RETURN(Validity combined, Validity::and_(validity(), std::move(keep)));
  if (combined.kind() == Validity::Kind::NonNullable) combined = Validity::all_valid();
  return new_unchecked(data().bits, offset(), len(), std::move(combined)).into_array();
}

// The parents this encoding folds into (masked, cast, mask, slice and
// filter arrays) are not part of the library yet; their rules call the
// kernels above when they land.
TarnelResult<std::optional<ArrayRef>> Bool::reduce_parent(const Data&, const ArrayRef&, const ArrayRef&, size_t) {
  return std::optional<ArrayRef>();
}

}  // namespace tarnel
