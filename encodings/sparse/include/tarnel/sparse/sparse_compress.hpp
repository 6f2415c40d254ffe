#pragma once
// Encoding an array as sparse. With no valid row the answer is a null
// constant; with more than 90 % null rows, a sparse array over a null fill
// whose patches are the valid rows; otherwise the rows that differ from the
// fill value (given, or the most frequent value of a primitive array) become
// the patches, and an array without such rows is a constant of the fill.

#include <optional>

#include <tarnel/array/array/array_ref.hpp>
#include <tarnel/array/scalar/scalar.hpp>

namespace tarnel {

class ExecutionCtx;
class PrimitiveArray;

// `fill`, when given, must be of the array's base type; it is cast to the
// array's nullability. Without it the array must be primitive or null-dominated.
TarnelResult<ArrayRef> sparse_encode(const ArrayRef& array, const std::optional<Scalar>& fill, ExecutionCtx& ctx);

// The most frequent valid value by bit pattern (so +0.0 and -0.0 differ), of
// the array's type and nullability; none without a valid row. Ties go to the
// value seen first.
TarnelResult<std::optional<Scalar>> most_frequent_value(const PrimitiveArray& array, ExecutionCtx& ctx);

}  // namespace tarnel
