#pragma once
// Work on date-time parts arrays that never decodes the column: the take
// behind the dictionary kernel and the comparison behind the binary kernel.
// Both answer none where they do not apply; the executor then decodes.

#include <optional>

#include <tarnel/array/scalar_fn/fns/binary/compare_operator.hpp>

#include "tarnel/datetime-parts/datetime_parts.hpp"

namespace tarnel::datetime_parts {

// The rows at `indices`, part by part. Rows of null indices are null through
// the days part; their seconds and subseconds hold the parts' cached minimum
// (or 0), so those parts stay non-nullable.
TarnelResult<ArrayRef> datetime_parts_take(const ArrayRef& array, const ArrayRef& indices, ExecutionCtx& ctx);

// Comparison with a constant timestamp: equality and inequality from the
// three parts; the ordering operators only where the days alone decide.
TarnelResult<std::optional<ArrayRef>> datetime_parts_compare(const ArrayRef& array, const ArrayRef& other,
                                                             CompareOperator op, ExecutionCtx& ctx);

}  // namespace tarnel::datetime_parts
