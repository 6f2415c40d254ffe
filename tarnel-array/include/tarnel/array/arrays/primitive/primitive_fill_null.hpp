#pragma once
// The primitive encoding's fill-null kernel: the null rows of a primitive
// array take one fill value, written in place when the values are unshared.

#include <optional>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel {

// Requires a validity array (the precondition answers the other forms) and
// a non-null fill of the array's primitive type; the result has no null row
// and the fill's nullability. Always present on success.
TarnelResult<std::optional<ArrayRef>> primitive_fill_null(const PrimitiveArray& array, const Scalar& fill,
                                                          ExecutionCtx& ctx);

}  // namespace tarnel
