#pragma once
// The result type of "tarnel.stat": the statistic's partial state over the
// input type, made nullable (a statistic may be unknown).

#include "tarnel/array/aggregate_fn/aggregate_fn.hpp"
#include "tarnel/array/dtype/dtype.hpp"

namespace tarnel {

// "Aggregate function {} does not support input dtype {}" when the aggregate
// has no partial state for `input`.
TarnelResult<DType> stat_return_dtype(const AggregateFnRef& aggregate_fn, const DType& input);

}  // namespace tarnel
