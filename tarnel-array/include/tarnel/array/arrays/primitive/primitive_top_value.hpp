#pragma once
// The most frequent value among the valid rows of a primitive array.

#include <cstdint>
#include <optional>
#include <utility>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/scalar/pvalue.hpp"

namespace tarnel {

// The value and its count; none for an empty or all-null array. Values are
// told apart by their bits (0.0 and -0.0 differ, NaNs by payload). Among
// equally frequent values the one whose first valid row comes first wins, so
// the answer never depends on a hash table's order. An array whose validity
// array has no valid row stops the program (callers settle that case first).
TarnelResult<std::optional<std::pair<PValue, uint64_t>>> primitive_top_value(const PrimitiveArray& array,
                                                                             ExecutionCtx& ctx);

}  // namespace tarnel
