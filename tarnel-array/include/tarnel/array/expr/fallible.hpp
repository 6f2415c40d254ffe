#pragma once
// Whether an expression can fail on some row's value.

#include "tarnel/array/expr/expression.hpp"

namespace tarnel {

// True where any function in `e` may fail on a value (a checked overflow, a
// cast out of range), wherever it sits: under a CASE too, which shelters
// its branches only from rows the CASE itself is not evaluated on.
bool may_fail_on_a_value(const Expression& e);

}  // namespace tarnel
