#pragma once
// Boolean arrays executed into row masks. Constants answer without touching
// a buffer; anything else is executed to a boolean array first.

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

// The true rows of a non-nullable boolean array; any other type is an error.
TarnelResult<Mask> execute_mask(ArrayRef array, ExecutionCtx& ctx);
// The rows that are valid and true of a boolean array of either nullability.
TarnelResult<Mask> execute_mask_nullable(ArrayRef array, ExecutionCtx& ctx);

}  // namespace tarnel
