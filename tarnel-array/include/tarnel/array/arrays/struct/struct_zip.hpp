#pragma once
// The struct encoding's zip kernel: the zip of two structs is the struct of
// the lazily zipped fields, with the validity chosen row by row beside them.

#include <optional>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/optimizer/kernels.hpp"

namespace tarnel {

// None when `if_false` is not a struct array. The two must have the same
// field names in the same order (an error otherwise). Uniform validity pairs
// (both NonNullable, both AllValid, both AllInvalid) are kept without
// executing the mask.
TarnelResult<std::optional<ArrayRef>> struct_zip(const ArrayRef& if_true, const ArrayRef& if_false,
                                                 const ArrayRef& mask, ExecutionCtx& ctx);

}  // namespace tarnel
