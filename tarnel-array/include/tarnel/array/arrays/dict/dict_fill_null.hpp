#pragma once
// The dictionary encoding's fill-null kernel: the work is done once per
// distinct value and once per code, never per decoded row.

#include <optional>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel {

// The values are filled, and the null codes point at the first value equal
// to the fill. When no value equals it, the fill is appended to the values
// and the null codes point at it; when the codes' type cannot address that
// new position, the decoded column is filled instead. Always present on success.
TarnelResult<std::optional<ArrayRef>> dict_fill_null(const ArrayRef& dict, const Scalar& fill, ExecutionCtx& ctx);

}  // namespace tarnel
