// Parents a bit-packed array rewrites without unpacking: a cast that changes
// only nullability moves onto the validity (and the patch values, which share
// the array's type), a slice of an array without patches keeps the blocks it
// touches.
#include <tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>

#include "bitpacked_nullability.hpp"
#include "tarnel/fastlanes/bitpacked.hpp"

namespace tarnel::fastlanes {

namespace {

TarnelResult<std::optional<ArrayRef>> cast_nullability(const ArrayRef& child, const DType& target) {
  if (!child.dtype().eq_ignore_nullability(target)) return std::optional<ArrayRef>();
  const BitPackedArray array = *BitPackedArray::from_array(child);
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  TN_ASSIGN_OR_RETURN(std::optional<Validity> cast,
                      std::move(validity).reduce_cast_nullability(target.nullability(), array.len()));
  if (!cast) return std::optional<ArrayRef>();
  return bitpacked_with_nullability(array, std::move(*cast), target);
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
