#pragma once

#include <optional>

#include "tarnel/array/array/array_ref.hpp"

namespace tarnel {

class ExecutionCtx;
class Scalar;

// The boolean kernel: null rows take the fill's value; the result has the
// fill's nullability and no null row. Requires a validity array.
TarnelResult<std::optional<ArrayRef>> bool_fill_null(const ArrayRef& array, const Scalar& fill, ExecutionCtx& ctx);

}  // namespace tarnel
