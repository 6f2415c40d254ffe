#pragma once
// Per-chunk statistic columns in the legacy statistics-table shape, with the
// minimum and maximum of Utf8 and Binary columns bounded to `max_length`
// bytes: a longer value is stored as a shortened bound and flagged.

#include <memory>
#include <span>
#include <vector>

#include <tarnel/array/stats/stat_column_accumulator.hpp>

namespace tarnel {

// One accumulator per statistic that has a type for `dtype`, in `stats` order.
std::vector<std::unique_ptr<StatColumnAccumulator>> stat_column_accumulators(const DType& dtype,
                                                                            std::span<const Stat> stats,
                                                                            uint64_t max_length);

}  // namespace tarnel
