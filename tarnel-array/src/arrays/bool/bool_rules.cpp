// The folds of a boolean array into lazy parents, and the kernels they use.
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/masked/masked.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/array/validity/lazy_mask_rows.hpp"

namespace tarnel {

// Only the validity can change in a cast from boolean to boolean, so the result keeps the same
// bits, offset and length. An empty result means the rule does not apply, which is not an error.
TarnelResult<std::optional<ArrayRef>> BoolArray::cast_rule(const DType& target) const {
  if (!target.is_boolean()) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(std::optional<Validity> cast, validity().reduce_cast_nullability(target.nullability(), len()));
  // The new nullability could not be settled by this rule, so the cast is left in place.
  if (!cast) return std::optional<ArrayRef>();
  return std::optional<ArrayRef>(new_unchecked(data().bits, offset(), len(), std::move(*cast)).into_array());
}

TarnelResult<ArrayRef> BoolArray::mask(const ArrayRef& mask) const {
  (void)data().bits.expect_host();
  // Rows are masked through the validity alone. The bits under rows that become null stay as they
  // were and carry no meaning.
  TN_ASSIGN_OR_RETURN(Validity combined, validity_masked_by(validity(), mask));
  return new_unchecked(data().bits, offset(), len(), std::move(combined)).into_array();
}

namespace {

// This helper and the two below dereference from_array unchecked. They are reached from
// Bool::reduce_parent, where the child is a Bool array.
TarnelResult<std::optional<ArrayRef>> slice_bools(const ArrayRef& child, uint64_t start, uint64_t end) {
  return BoolArray::from_array(child)->slice(start, end);
}

TarnelResult<ArrayRef> mask_bools(const ArrayRef& child, const ArrayRef& mask) {
  return BoolArray::from_array(child)->mask(mask);
}

TarnelResult<std::optional<ArrayRef>> filter_bools(const ArrayRef& child, const Mask& mask) {
  return BoolArray::from_array(child)->filter(mask);
}

}  // namespace

// The cast parent is the registered rule of bool_cast.cpp.
TarnelResult<std::optional<ArrayRef>> Bool::reduce_parent(const Data&, const ArrayRef& child, const ArrayRef& parent,
                                                          size_t slot) {
  if (parent.is<Masked>()) return fold_masked_parent(child, parent, slot);
  if (parent.encoding_id() == CastFn::id()) {
    return reduce_cast_parent<Bool>(child, parent, [](const ArrayRef& array, const DType& target) {
      return BoolArray::from_array(array)->cast_rule(target);
    });
  }
  // The cast test has to come before this branch, which hands whatever scalar function reaches it
  // to the mask fold.
  if (parent.is<ScalarFn>()) return reduce_mask_parent(child, parent, slot, &mask_bools);
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &slice_bools);
  if (parent.is<Filter>()) return reduce_filter_parent(child, parent, slot, &filter_bools);
  // No fold for this parent: the empty result leaves it as it is.
  return std::optional<ArrayRef>();
}

}  // namespace tarnel
