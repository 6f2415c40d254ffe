#pragma once
// Merging boolean partial results of the all-or-nothing aggregates.

#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel {

// `flag` becomes `flag` AND the partial's value. A null partial or one of
// another type is an error and leaves `flag` as it was.
TarnelResult<void> merge_bool_partial_and(bool& flag, Scalar partial);

}  // namespace tarnel
