#pragma once
// The comparison operators over arrays: constants are compared as scalars
// and never expanded; flat types go through typed kernels over their
// canonical forms (compare_kernels.hpp), nested types row by row.

#include <optional>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare_operator.hpp"

namespace tarnel {

class ExecutionCtx;

// Bool array of lhs's length, row i = lhs[i] op rhs[i], null where either is.
// Nullable when either input dtype is. Inputs of different lengths (beyond
// the empty and constant cases) stop the program.
TarnelResult<ArrayRef> execute_compare(ArrayRef lhs, ArrayRef rhs, CompareOperator op, ExecutionCtx& ctx);

// A Bool scalar; null when either is null. Types that differ beyond
// nullability, or unordered values, are "Cannot compare scalars with
// incompatible types: {} and {}".
TarnelResult<Scalar> compare_scalars(const Scalar& lhs, const Scalar& rhs, CompareOperator op);

// The early answer of between(array, lower, upper): an empty Bool array for
// an empty array, a constant null for a null constant bound; else none.
TarnelResult<std::optional<ArrayRef>> between_precondition(const ArrayRef& array, const ArrayRef& lower,
                                                           const ArrayRef& upper);

// Nullable when either dtype is (a Null dtype counts as nullable, an
// extension answers with its storage).
Nullability binary_result_nullability(const DType& lhs, const DType& rhs);

}  // namespace tarnel
