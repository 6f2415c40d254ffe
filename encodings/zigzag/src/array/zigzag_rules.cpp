// Parents moved onto the encoded child, in this order: a cast to a signed
// integer type (the child cast to the unsigned type of that width), a filter,
// a mask and a slice. The data stays zig-zag encoded and the child's own
// encoding serves the operation.
#include <tarnel/array/arrays/filter/filter.hpp>
#include <tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>
#include <tarnel/array/scalar_fn/fns/mask/mask.hpp>

#include "tarnel/zigzag/zigzag.hpp"

namespace tarnel::zigzag {

namespace {

using Rewrite = TarnelResult<std::optional<ArrayRef>>;
const std::optional<ArrayRef> kNoRewrite{};

Rewrite wrapped(TarnelResult<ArrayRef> child) {
  TN_ASSIGN_OR_RETURN(ArrayRef encoded, std::move(child));
  TN_ASSIGN_OR_RETURN(ArrayRef array, ZigZagArray::try_new(std::move(encoded)));
  return std::optional<ArrayRef>(std::move(array));
}

const ArrayRef& encoded_of(const ArrayRef& array) { return ZigZagArray::from_array(array)->encoded(); }

Rewrite cast_to_signed(const ArrayRef& child, const DType& target) {
  if (!target.is_signed_int()) return kNoRewrite;
  return wrapped(encoded_of(child).cast(DType::primitive(ptype_to_unsigned(target.as_ptype()), target.nullability())));
}

Rewrite filter_child(const ArrayRef& child, const Mask& mask) { return wrapped(encoded_of(child).filter(mask)); }

Rewrite slice_child(const ArrayRef& child, uint64_t start, uint64_t end) {
  return wrapped(encoded_of(child).slice(start, end));
}

Rewrite mask_child(const ArrayRef& child, const ArrayRef& parent, size_t slot) {
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> mask, mask_parent_argument(parent, slot));
  if (!mask) return kNoRewrite;
  return wrapped(mask_array(encoded_of(child), *mask));
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> ZigZag::reduce_parent(const Data&, const ArrayRef& child,
                                                            const ArrayRef& parent, size_t slot) {
  if (parent.is<Filter>()) return reduce_filter_parent(child, parent, slot, &filter_child);
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &slice_child);
  if (!parent.is<ScalarFn>()) return kNoRewrite;
  if (parent.encoding_id() == CastFn::id()) return reduce_cast_parent<ZigZag>(child, parent, &cast_to_signed);
  return mask_child(child, parent, slot);
}

}  // namespace tarnel::zigzag
