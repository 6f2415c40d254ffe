#pragma once
// A constant moved into the type of the values it meets (a narrower stored
// part, the child of an encoding): the same value there, or word that it
// does not fit. A constant array's `cast` succeeds lazily and fails only when
// run, and a scalar cast of a float to an integer truncates, so a rewrite
// that must decline when the constant has no image in the stored type asks
// here first.
#include <optional>

#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel {

// `value` as a scalar of `target` that holds the very same value; none when
// the value lies outside `target`, would be rounded there (a fraction into
// an integer, an integer past a float's precision) or is a null for a
// non-nullable target.
std::optional<Scalar> cast_exactly(const Scalar& value, const DType& target);

}  // namespace tarnel
