/*
 * Pairs six statistics with the aggregate functions that compute them and answers lookups in both
 * directions. Both directions scan the same table from the front, so a pair added there serves
 * both at once, and a statistic or function without an entry gives nullopt.
 */
#include "tarnel/array/aggregate_fn/stat_aggregates.hpp"

#include <array>
#include <utility>

#include "tarnel/array/aggregate_fn/fns/counts.hpp"
#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/aggregate_fn/fns/sum.hpp"
#include "tarnel/array/aggregate_fn/fns/uncompressed_size.hpp"

namespace tarnel {

namespace {

struct StatFn {
  Stat stat;
  AggregateFnRef fn;
};

// Built once; handles are immutable and shared between threads.
const std::array<StatFn, 6>& stat_fns() {
  // A function-local static: the first caller builds the table, threads that arrive meanwhile wait
  // for it, and the returned reference stays valid until the program exits.
  static const std::array<StatFn, 6> fns = {
      StatFn{Stat::Max, make_aggregate_fn<MaxAggregate>(NumericalAggregateOpts{true})},
      StatFn{Stat::Min, make_aggregate_fn<MinAggregate>(NumericalAggregateOpts{true})},
      StatFn{Stat::Sum, make_aggregate_fn<SumAggregate>(NumericalAggregateOpts{true})},
      StatFn{Stat::NullCount, make_aggregate_fn<NullCountAggregate>()},
      StatFn{Stat::UncompressedSizeInBytes, make_aggregate_fn<UncompressedSizeInBytes>()},
      StatFn{Stat::NaNCount, make_aggregate_fn<NanCountAggregate>()},
  };
  return fns;
}

}  // namespace

std::optional<AggregateFnRef> stat_aggregate_fn(Stat stat) {
  for (const StatFn& entry : stat_fns()) {
    if (entry.stat == stat) return entry.fn;
  }
  return std::nullopt;
}

std::optional<Stat> stat_from_aggregate_fn(const AggregateFnRef& aggregate_fn) {
  for (const StatFn& entry : stat_fns()) {
    if (entry.fn == aggregate_fn) return entry.stat;
  }
  return std::nullopt;
}

}  // namespace tarnel
