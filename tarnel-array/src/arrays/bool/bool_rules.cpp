// The folds of a boolean array into lazy parents, and the kernels they use.
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/masked/masked.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/validity/mask_execute.hpp"
#include "tarnel/array/validity/lazy_mask_rows.hpp"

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
    // A null in the mask hides its row, like false; read later by whoever reads the validity.
    TN_ASSIGN_OR_RETURN(ArrayRef rows, lazy_mask_rows(mask));
    keep = Validity::from_array(std::move(rows));
  }
  TN_ASSIGN_OR_RETURN(Validity combined, Validity::and_(validity(), std::move(keep)));
  if (combined.kind() == Validity::Kind::NonNullable) combined = Validity::all_valid();
  return new_unchecked(data().bits, offset(), len(), std::move(combined)).into_array();
}

namespace {

TarnelResult<std::optional<ArrayRef>> slice_bools(const ArrayRef& child, uint64_t start, uint64_t end) {
  return BoolArray::from_array(child)->slice(start, end);
}

TarnelResult<std::optional<ArrayRef>> filter_bools(const ArrayRef& child, const Mask& mask) {
  return BoolArray::from_array(child)->filter(mask);
}

}  // namespace

// Slices and filters fold in here; the cast and mask parents call the kernels
// above when their functions land.
TarnelResult<std::optional<ArrayRef>> Bool::reduce_parent(const Data&, const ArrayRef& child, const ArrayRef& parent,
                                                          size_t slot) {
  if (parent.is<Masked>()) return fold_masked_parent(child, parent, slot);
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &slice_bools);
  if (parent.is<Filter>()) return reduce_filter_parent(child, parent, slot, &filter_bools);
  return std::optional<ArrayRef>();
}

}  // namespace tarnel
