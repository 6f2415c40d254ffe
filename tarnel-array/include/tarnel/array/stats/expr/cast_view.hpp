#pragma once
// The statistics rewrite looks through casts: the extreme of a cast is the
// cast of the extreme, and a cast's NaNs are its input's.

#include "tarnel/array/expr/expression.hpp"

namespace tarnel {

// Whether `expr` applies the cast function.
bool is_cast(const Expression& expr);
// `value` cast to the target of the cast node `cast`.
Expression recast_like(const Expression& cast, Expression value);

}  // namespace tarnel
