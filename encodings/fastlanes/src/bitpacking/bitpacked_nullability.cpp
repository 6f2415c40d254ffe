/*
 * Puts a bit-packed array under a new validity by rebuilding it around the same packed buffer, so
 * no block is unpacked. Patch values are cast first, and an empty optional, not an error, tells
 * the caller that this cast gave no usable result.
 */
#include "bitpacked_nullability.hpp"

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/arrays/primitive/primitive_cast.hpp>
#include <tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp>

namespace tarnel::fastlanes {

namespace {

// None too where the values refuse the cast (a null value under a valid
// row): the decode then answers for them.
std::optional<ArrayRef> cast_patch_values(const ArrayRef& values, const DType& target) {
  if (values.is<Primitive>()) {
    TarnelResult<std::optional<ArrayRef>> cast = cast_primitive_nullability(values, target);
    return cast.ok() ? std::move(cast).value() : std::nullopt;
  }
  // The general cast may hand back a ScalarFn node, a cast not yet carried out, which counts as no
  // result.
  TarnelResult<ArrayRef> cast = values.cast(target);
  if (!cast.ok() || cast->is<ScalarFn>()) return std::nullopt;
  return std::move(cast).value();
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> bitpacked_with_nullability(const BitPackedArray& array, Validity validity,
                                                                 const DType& target) {
  std::optional<Patches> patches = array.patches();
  if (patches) {
    const std::optional<ArrayRef> values = cast_patch_values(patches->values(), target);
    if (!values) return std::optional<ArrayRef>();
    // The values were cast above, so the callback ignores its argument; indices and offsets stay
    // as they were.
    TN_ASSIGN_OR_RETURN(patches,
                        patches->map_values([&](const ArrayRef&) -> TarnelResult<ArrayRef> { return *values; }));
  }
  TN_ASSIGN_OR_RETURN(ArrayRef out, BitPackedArray::try_new(array.packed(), array.ptype(), std::move(validity), patches,
                                                            array.bit_width(), array.len(), array.offset()));
  return std::optional<ArrayRef>(std::move(out));
}

}  // namespace tarnel::fastlanes
