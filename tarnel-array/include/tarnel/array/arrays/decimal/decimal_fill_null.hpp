#pragma once
// The decimal encoding's fill-null kernel: the null rows of a decimal array
// take one decimal value, written into the kernel's own copy of the values.

#include <optional>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel {

// Requires a validity array (the fill-null precondition answers the other
// forms) and a non-null decimal fill of the array's decimal type. The fill's
// unscaled integer is stored as it is; when it does not fit the array's
// storage width the values are first widened to the fill's width. The result
// has no null row and the fill's nullability. Always present on success.
TarnelResult<std::optional<ArrayRef>> decimal_fill_null(const ArrayRef& array, const Scalar& fill, ExecutionCtx& ctx);

}  // namespace tarnel
