#pragma once
// The validity of a scalar-function array, read from the function's validity
// expression over its children instead of from its computed values.

#include <cstdint>
#include <vector>

#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/expr/expression.hpp"

namespace tarnel {

// The arguments as expression leaves: a constant as the literal of its
// scalar, any other array as an array leaf holding it.
std::vector<Expression> scalar_fn_child_expressions(const ScalarFnArray& array);

// Evaluates a validity expression over `row_count` rows: literals become
// constants, array leaves their arrays, every other node runs its function
// over its evaluated children. The root has no meaning here ("Root expression
// cannot be executed in validity context").
TarnelResult<ArrayRef> execute_validity_expression(const Expression& expr, uint64_t row_count, ExecutionCtx& ctx);

// The function's validity expression over the array's children, computed
// with `ctx`. (The array's validity operation, which has no context, gives
// the lazy is_not_null of the array instead.)
TarnelResult<Validity> scalar_fn_validity(const ScalarFnArray& array, ExecutionCtx& ctx);

// An array's validity read with a context at hand: a scalar-function array's
// is computed with it, any other array's is its validity operation's answer.
TarnelResult<Validity> validity_with(const ArrayRef& array, ExecutionCtx& ctx);

}  // namespace tarnel
