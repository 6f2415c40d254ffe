// Parents a bit-packed array rewrites without unpacking: a cast that changes
// only nullability moves onto the validity (and the patch values, which share
// the array's type), a slice of an array without patches keeps the blocks it
// touches.
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/arrays/primitive/primitive_cast.hpp>
#include <tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>

#include "tarnel/fastlanes/bitpacked.hpp"

namespace tarnel::fastlanes {

namespace {

// The patch values with the target's nullability, rewritten at once; none
// where that would take decoding (a lazy cast could not be written out).
TarnelResult<std::optional<ArrayRef>> cast_patch_values(const ArrayRef& values, const DType& target) {
  if (values.is<Primitive>()) return cast_primitive_nullability(values, target);
  TN_ASSIGN_OR_RETURN(ArrayRef cast, values.cast(target));
  if (cast.is<ScalarFn>()) return std::optional<ArrayRef>();
  return std::optional<ArrayRef>(std::move(cast));
}

TarnelResult<std::optional<ArrayRef>> cast_nullability(const ArrayRef& child, const DType& target) {
  if (!child.dtype().eq_ignore_nullability(target)) return std::optional<ArrayRef>();
  const BitPackedArray array = *BitPackedArray::from_array(child);
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  TN_ASSIGN_OR_RETURN(std::optional<Validity> cast,
                      std::move(validity).reduce_cast_nullability(target.nullability(), array.len()));
  if (!cast) return std::optional<ArrayRef>();
  std::optional<Patches> patches = array.patches();
  if (patches) {
    TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> values, cast_patch_values(patches->values(), target));
    if (!values) return std::optional<ArrayRef>();
    TN_ASSIGN_OR_RETURN(patches,
                        patches->map_values([&](const ArrayRef&) -> TarnelResult<ArrayRef> { return *values; }));
  }
  TN_ASSIGN_OR_RETURN(ArrayRef out, BitPackedArray::try_new(array.packed(), array.ptype(), *cast, patches,
                                                            array.bit_width(), array.len(), array.offset()));
  return std::optional<ArrayRef>(std::move(out));
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> BitPacked::reduce_parent(const Data&, const ArrayRef& child,
                                                               const ArrayRef& parent, size_t slot) {
  if (parent.is<ScalarFn>()) {
    if (parent.encoding_id() == CastFn::id()) return reduce_cast_parent<BitPacked>(child, parent, &cast_nullability);
    return std::optional<ArrayRef>();
  }
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &bitpacked_slice_unpatched);
  return std::optional<ArrayRef>();
}

}  // namespace tarnel::fastlanes
