#pragma once
// Casts of boolean arrays: to Bool of another nullability over the same bits,
// and to a primitive type as 1 and 0 (1.0 and +0.0 for floats). Null rows
// take the value of their stored bit.

#include <optional>

#include "tarnel/array/array/array_ref.hpp"

namespace tarnel {

class ExecutionCtx;

// None for targets other than Bool and Primitive; validity errors are returned.
TarnelResult<std::optional<ArrayRef>> cast_bool(const ArrayRef& array, const DType& target, ExecutionCtx& ctx);

}  // namespace tarnel
