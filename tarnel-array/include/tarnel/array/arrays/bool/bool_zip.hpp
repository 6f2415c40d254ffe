#pragma once
// The bool encoding's zip kernel: result bits (t AND m) OR (f AND NOT m),
// 64 rows per word, with the two validities zipped under the same mask.

#include <optional>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/optimizer/kernels.hpp"

namespace tarnel {

// None when `if_false` is not a bool array or the mask (null rows counting
// as false) is uniform; the zip function's general path answers those.
TarnelResult<std::optional<ArrayRef>> bool_zip(const ArrayRef& if_true, const ArrayRef& if_false,
                                               const ArrayRef& mask, ExecutionCtx& ctx);

}  // namespace tarnel
