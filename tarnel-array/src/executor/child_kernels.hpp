#pragma once
// Shared by the executor loop and the single step: the execute-parent kernels
// of an array over each of its present children, in slot order.

#include <optional>

#include "tarnel/array/executor/execution.hpp"

namespace tarnel::executor_detail {

// The first replacement of `array`, which then carries a copy of `array`'s statistics.
TarnelResult<std::optional<ArrayRef>> execute_parent_over_children(const ArrayRef& array, ExecutionCtx& ctx);

// `replacement` with every statistic of `original` copied onto it.
ArrayRef with_stats_of(const ArrayRef& original, ArrayRef replacement);

}  // namespace tarnel::executor_detail
