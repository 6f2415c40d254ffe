#pragma once
// "tarnel.count": the number of valid values, with NaN values left uncounted
// when `skip_nans` is set. It is not among the functions a stored
// aggregate description can name (it has no plug-in); it exists for grouped counting,
// where `CountGroupedKernel` answers every list at once from the validity.

#include <cstdint>

#include "tarnel/array/aggregate_fn/fns/counts.hpp"
#include "tarnel/array/aggregate_fn/options.hpp"

namespace tarnel {

struct AggregateFnSession;

struct CountAggregate {
  using Options = NumericalAggregateOpts;
  struct State {
    uint64_t count = 0;
    bool skip_nans = true;
  };

  static Id id();
  // Every type: a non-nullable u64.
  static std::optional<DType> return_dtype(const Options&, const DType&);
  static std::optional<DType> partial_dtype(const Options& o, const DType& d) { return return_dtype(o, d); }
  static State empty_state(const Options& options, const DType&) { return State{0, options.skip_nans}; }
  static TarnelResult<void> merge_partial(State& state, Scalar partial);
  static TarnelResult<void> accumulate_columnar(State& state, const Columnar& chunk, ExecutionCtx& ctx);
  static TarnelResult<Scalar> partial_scalar(const State& state);
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize_options(const Options& options) {
    return std::optional<std::vector<uint8_t>>(options.serialize());
  }
};

// Registers "CountGroupedKernel" for "tarnel.count": per-list counts of valid
// elements straight from the validity, for lists without a null list.
void register_count_grouped_kernel(const AggregateFnSession& session);

}  // namespace tarnel
