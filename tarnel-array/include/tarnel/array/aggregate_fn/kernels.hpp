#pragma once
// Encoding-specific shortcuts of aggregate functions. A kernel is a static,
// stateless table of two operations registered in the session's
// `AggregateFnSession` under an encoding (and a function, or every function
// of that encoding); accumulators offer it each batch, and each intermediate
// encoding that execution produces, before decoding anything.
//
//     static constinit AggregateKernel kDictMinMax{"DictMinMaxKernel", &dict_min_max};
//     aggregates.register_kernel(Dict::id(), MinMaxAggregate::id(), kDictMinMax);

#include <optional>
#include <string_view>

#include "tarnel/array/aggregate_fn/aggregate_fn.hpp"
#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel {

class ExecutionCtx;
class ListGroups;

// Answers an aggregate over one whole array with a partial value of the
// aggregate's partial type, or with none when it does not handle the case.
struct AggregateKernel {
  using AggregateFn = TarnelResult<std::optional<Scalar>> (*)(const AggregateFnRef& aggregate_fn,
                                                               const ArrayRef& array, ExecutionCtx& ctx);
  std::string_view name;
  AggregateFn aggregate;

  void fmt_debug(DebugWriter& w) const { w.unit(name); }
};

// Answers an aggregate over every list of a list-shaped array at once with an
// array of one partial value per list, or with none.
struct GroupedAggregateKernel {
  using AggregateGroupedFn = TarnelResult<std::optional<ArrayRef>> (*)(const AggregateFnRef& aggregate_fn,
                                                                        const ListGroups& groups, ExecutionCtx& ctx);
  std::string_view name;
  AggregateGroupedFn aggregate_grouped;

  void fmt_debug(DebugWriter& w) const { w.unit(name); }
};

}  // namespace tarnel
