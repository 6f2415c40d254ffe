#pragma once
// Values under null rows are not part of an array's contents, but they are
// written: inputs that leave them undefined (a reader's reused memory) would
// make the same column compress to different bytes. The leaf writes zeros there.

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel::compressor {

// `array` (a canonical primitive, decimal or boolean array) with every null
// row's value zero (false);
// the array itself when they already are.
TarnelResult<ArrayRef> zero_null_values(const ArrayRef& array, ExecutionCtx& exec);

}  // namespace tarnel::compressor
