// Parents rewritten onto the part, in this order: a filter, a cast that only
// changes nullability, a mask and a slice; each gives byte parts over the
// rewritten part.
#include <tarnel/array/arrays/filter/filter.hpp>
#include <tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/dtype/decimal.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>
#include <tarnel/array/scalar_fn/fns/mask/mask.hpp>

#include "tarnel/decimal-byte-parts/decimal_byte_parts.hpp"

namespace tarnel::decimal_byte_parts {

namespace {

using Rewrite = TarnelResult<std::optional<ArrayRef>>;
// A parent is rewritten by unwrapping the child's part, applying the parent's operation to it and
// wrapping the result with a decimal type again, so no decimal values are built on the way. This
// empty optional is the answer "not handled, leave the parent as it is"; a failing part operation
// travels separately, as an error.
const std::optional<ArrayRef> kNoRewrite{};

// Only precision and scale are read from dtype. The nullability of the result follows the part, so
// a rewrite that changes nullability has to change the part before it comes here.
Rewrite over(ArrayRef part, const DType& dtype) {
  const DecimalDType decimal = dtype.as_decimal();
  TN_ASSIGN_OR_RETURN(ArrayRef array, DecimalBytePartsArray::try_new(std::move(part), decimal.precision(),
                                                                     decimal.scale()));
  return std::optional<ArrayRef>(std::move(array));
}

TarnelResult<std::optional<ArrayRef>> filter_part(const ArrayRef& child, const Mask& mask) {
  TN_ASSIGN_OR_RETURN(ArrayRef part, DecimalBytePartsArray::from_array(child)->msp().filter(mask));
  return over(std::move(part), child.dtype());
}

TarnelResult<std::optional<ArrayRef>> slice_part(const ArrayRef& child, uint64_t start, uint64_t end) {
  TN_ASSIGN_OR_RETURN(ArrayRef part, DecimalBytePartsArray::from_array(child)->msp().slice(start, end));
  return over(std::move(part), child.dtype());
}

TarnelResult<std::optional<ArrayRef>> cast_nullability(const ArrayRef& child, const DType& target) {
  // The comparison covers precision and scale, so DECIMAL(9,1) to DECIMAL(12,1) stops here and
  // stays with the cast function.
  if (!target.is_decimal() || !target.eq_ignore_nullability(child.dtype())) return kNoRewrite;
  const ArrayRef& msp = DecimalBytePartsArray::from_array(child)->msp();
  // The part keeps its own integer type and changes only its nullability: an i32 part becomes a
  // nullable i32, not a decimal.
  TN_ASSIGN_OR_RETURN(ArrayRef part, msp.cast(msp.dtype().with_nullability(target.nullability())));
  return over(std::move(part), target);
}

Rewrite mask_part(const ArrayRef& child, const ArrayRef& parent, size_t slot) {
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> mask, mask_parent_argument(parent, slot));
  // Scalar functions other than casts all arrive here, so finding no mask argument is a normal
  // outcome and not an error.
  if (!mask) return kNoRewrite;
  TN_ASSIGN_OR_RETURN(ArrayRef part, mask_array(DecimalBytePartsArray::from_array(child)->msp(), *mask));
  return over(std::move(part), child.dtype().as_nullable());
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> DecimalByteParts::reduce_parent(const Data&, const ArrayRef& child,
                                                                      const ArrayRef& parent, size_t slot) {
  if (parent.is<Filter>()) return reduce_filter_parent(child, parent, slot, &filter_part);
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &slice_part);
  // Filter and slice are recognised by array type; cast and mask are both scalar functions, so the
  // cast is told apart by its id and the rest are tried as a mask.
  if (!parent.is<ScalarFn>()) return kNoRewrite;
  if (parent.encoding_id() == CastFn::id()) return reduce_cast_parent<DecimalByteParts>(child, parent, &cast_nullability);
  return mask_part(child, parent, slot);
}

}  // namespace tarnel::decimal_byte_parts
