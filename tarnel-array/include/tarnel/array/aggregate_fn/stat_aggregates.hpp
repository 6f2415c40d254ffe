#pragma once
// Which aggregate function computes which statistic. The statistics of an
// array cache the results of these functions, and accumulators read them back
// before reading any data.

#include <optional>

#include "tarnel/array/aggregate_fn/aggregate_fn.hpp"
#include "tarnel/array/stats/stat.hpp"

namespace tarnel {

// Max, Min and Sum: "tarnel.max", "tarnel.min" and "tarnel.sum" with
// `skip_nans` true; NullCount, UncompressedSizeInBytes and NaNCount their
// counting functions; none for constancy and sortedness.
std::optional<AggregateFnRef> stat_aggregate_fn(Stat stat);

// The statistic that caches the function's result: the one whose function
// equals it (so min, max and sum only with `skip_nans` true); none otherwise.
std::optional<Stat> stat_from_aggregate_fn(const AggregateFnRef& aggregate_fn);

}  // namespace tarnel
