// The min, max and min_max aggregate functions.
#include "../../stats_util.hpp"
#include "tarnel/array/aggregate_fn/fns/bounded.hpp"
#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/aggregate_fn/session.hpp"

namespace tarnel {

using aggregate_fn_detail::exact_stat;
using aggregate_fn_detail::exact_stat_u64;

// Defines the min, max and combined min_max aggregates as thin hooks over states that do the
// merging. try_accumulate first tries to settle a batch from cached statistics alone and returns
// false, with the state untouched, when they are not enough.
// ExtremumAggregate::accumulate_columnar instead calls min_max on the chunk and feeds the wanted
// side to merge_partial, so partials and chunks follow the same null and NaN rules.
bool min_max_supports_dtype(const DType& dtype) {
  // Lists are judged by their innermost element type, so a list of lists of integers is accepted
  // as an integer is.
  const DType* inner = &dtype;
  while (inner->is_list() || inner->is_fixed_size_list()) inner = &inner->element_type();
  switch (inner->kind()) {
    case DTypeKind::Bool:
    case DTypeKind::Primitive:
    case DTypeKind::Decimal:
    case DTypeKind::Utf8:
    case DTypeKind::Binary:
    case DTypeKind::Extension:
      return true;
    default:
      return false;
  }
}

// ---- min and max --------------------------------------------------------------------------

template <bool kMax>
Id ExtremumAggregate<kMax>::id() {
  if constexpr (kMax) {
    static constinit IdCell cell{"tarnel.max"};
    return Id::intern_static(cell);
  } else {
    static constinit IdCell cell{"tarnel.min"};
    return Id::intern_static(cell);
  }
}

template <bool kMax>
std::optional<DType> ExtremumAggregate<kMax>::return_dtype(const Options&, const DType& input) {
  // The result is nullable even for a non-nullable input, because an input without valid values
  // has no extreme.
  if (!min_max_supports_dtype(input)) return std::nullopt;
  return input.as_nullable();
}

template <bool kMax>
TarnelResult<void> ExtremumAggregate<kMax>::merge_partial(State& state, Scalar partial) {
  if constexpr (kMax) {
    state.merge_max(std::move(partial));
  } else {
    state.merge_min(std::move(partial));
  }
  return ok();
}

// Covers only float states that keep NaN.
template <bool kMax>
TarnelResult<bool> ExtremumAggregate<kMax>::try_accumulate(State& state, const ArrayRef& batch, ExecutionCtx&) {
  if (state.skip_nans || !state.dtype.is_float()) return false;
  TN_ASSIGN_OR_RETURN(std::optional<uint64_t> nan_count, exact_stat_u64(batch, Stat::NaNCount));
  // An unknown NaN count cannot be read as zero. min_max stores Min and Max with NaN skipped, so
  // for [1, NaN, 3] the cached max may be 3 while this state must become NaN.
  if (!nan_count) return false;
  if (*nan_count > 0) {
    // One NaN decides the answer, so the extreme need not be looked up.
    state.current = nan_scalar(state.dtype);
    return true;
  }
  std::optional<Scalar> extreme = exact_stat(batch, kMax ? Stat::Max : Stat::Min);
  if (!extreme) return false;
  TN_TRY(merge_partial(state, std::move(*extreme)));
  return true;
}

template <bool kMax>
TarnelResult<void> ExtremumAggregate<kMax>::accumulate_columnar(State& state, const Columnar& chunk,
                                                                ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(std::optional<MinMaxResult> extremes, min_max(chunk.array(), ctx, state.skip_nans));
  // No extremes means the chunk had nothing to order, and the state keeps its value.
  if (!extremes) return ok();
  return merge_partial(state, kMax ? std::move(extremes->max) : std::move(extremes->min));
}

// Says how far another aggregate's result can stand in for this one. The same aggregate matches
// only with equal options, since the NaN choice changes the result. The bounded form of the same
// side counts as inexact, and only when NaN is skipped.
template <bool kMax>
AggregateAnswer ExtremumAggregate<kMax>::answers(const Options& options, const AggregateFnRef& other) {
  using Bounded = std::conditional_t<kMax, BoundedMaxAggregate, BoundedMinAggregate>;
  if (const Options* theirs = other.options_if<ExtremumAggregate>()) {
    return *theirs == options ? AggregateAnswer::Exact : AggregateAnswer::No;
  }
  if (other.is<Bounded>()) return options.skip_nans ? AggregateAnswer::Inexact : AggregateAnswer::No;
  return AggregateAnswer::No;
}

template <bool kMax>
TarnelResult<AggregateFnRef> ExtremumAggregate<kMax>::deserialize(std::span<const uint8_t> bytes,
                                                                  const TarnelSession&) {
  TN_ASSIGN_OR_RETURN(NumericalAggregateOpts options, NumericalAggregateOpts::decode(bytes));
  return make_aggregate_fn<ExtremumAggregate>(options);
}

// The member templates are defined in this source file, so both variants are instantiated here for
// other translation units to link against.
template struct ExtremumAggregate<false>;
template struct ExtremumAggregate<true>;

// ---- min_max --------------------------------------------------------------------------------

Id MinMaxAggregate::id() {
  static constinit IdCell cell{"tarnel.min_max"};
  return Id::intern_static(cell);
}

std::optional<DType> MinMaxAggregate::return_dtype(const Options&, const DType& input) {
  if (!min_max_supports_dtype(input)) return std::nullopt;
  return min_max_dtype(input);
}

// A null partial becomes an empty optional, which merge ignores.
TarnelResult<void> MinMaxAggregate::merge_partial(State& state, Scalar partial) {
  state.merge(MinMaxResult::from_scalar(partial));
  return ok();
}

TarnelResult<bool> MinMaxAggregate::try_accumulate(State& state, const ArrayRef& batch, ExecutionCtx&) {
  if (state.skip_nans || !state.dtype.is_float()) return false;
  TN_ASSIGN_OR_RETURN(std::optional<uint64_t> nan_count, exact_stat_u64(batch, Stat::NaNCount));
  if (!nan_count) return false;
  if (*nan_count > 0) {
    // Sets both sides at once, because MinMaxState::is_nan looks at min alone.
    state.set_nan();
    return true;
  }
  std::optional<Scalar> min = exact_stat(batch, Stat::Min);
  std::optional<Scalar> max = exact_stat(batch, Stat::Max);
  // Both statistics are needed; with only one, nothing is merged and the batch is left to be
  // computed.
  if (!min || !max) return false;
  // Brings both cached values to the non-nullable type that the partial's fields use.
  const DType target = state.dtype.as_nonnullable();
  TN_ASSIGN_OR_RETURN(Scalar lo, min->cast(target));
  TN_ASSIGN_OR_RETURN(Scalar hi, max->cast(target));
  state.merge(MinMaxResult{std::move(lo), std::move(hi)});
  return true;
}

TarnelResult<AggregateFnRef> MinMaxAggregate::deserialize(std::span<const uint8_t>, const TarnelSession&) {
  return aggregate_fn_not_deserializable(id());
}

}  // namespace tarnel
