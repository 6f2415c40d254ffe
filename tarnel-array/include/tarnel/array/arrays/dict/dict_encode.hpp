#pragma once
// Dictionary encoding of one primitive, decimal or byte-string array into a
// DictArray whose codes are the narrowest unsigned type holding the largest
// code and whose every value is referenced.

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/builders/dict/dict_builder.hpp"

namespace tarnel {

// Shorter than `array` when a limit stopped the encoding.
TarnelResult<ArrayRef> dict_encode_limited(const ArrayRef& array, DictLimits limits, ExecutionCtx& ctx);
// No limits; an incomplete result is an error.
TarnelResult<ArrayRef> dict_encode_all(const ArrayRef& array, ExecutionCtx& ctx);

}  // namespace tarnel
