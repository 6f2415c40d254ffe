#pragma once
// The primitive encoding's between kernel: with constant bounds, one pass
// over the values writes the result bits 64 rows at a time.

#include <optional>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/scalar_fn/fns/between/between.hpp"

namespace tarnel {

// None (declined) unless both bounds are constant arrays. The bounds are
// converted to the values' type (their errors returned: a null bound, a
// non-primitive bound, an integer bound out of range). Rows that are null in
// `array` keep their computed bit under the array's own validity.
TarnelResult<std::optional<ArrayRef>> primitive_between(const PrimitiveArray& array, const ArrayRef& lower,
                                                        const ArrayRef& upper, const BetweenOptions& options);

// The per-type kernel over native bounds; floats are ordered by IEEE 754 totalOrder.
template <NativePType T>
ArrayRef between_values(const PrimitiveArray& array, T lower, T upper, Nullability nullability,
                        Strictness lower_strict, Strictness upper_strict);

}  // namespace tarnel
