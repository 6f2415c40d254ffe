#pragma once
// The decimal encoding's between kernel: with constant bounds, one pass over
// the unscaled values writes the result bits 64 rows at a time.

#include <optional>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/scalar_fn/fns/between/between.hpp"

namespace tarnel {

// None unless both bounds are constant decimal arrays holding a value. The
// bounds carry the array's precision and scale, so unscaled integers are
// compared directly. A bound outside the storage width's range either drops
// its comparison (it admits every value) or makes every row false. Null rows
// of the array stay null in the result, whatever the bounds.
TarnelResult<std::optional<ArrayRef>> decimal_between(const ArrayRef& array, const ArrayRef& lower,
                                                      const ArrayRef& upper, const BetweenOptions& options);

}  // namespace tarnel
