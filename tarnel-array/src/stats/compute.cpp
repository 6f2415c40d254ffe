// Statistics on demand: the exact cached value, else the aggregate front-end,
// which stores what it computes. Nothing here writes into the set itself.
#include <fmt/format.h>

#include "tarnel/array/aggregate_fn/fns/counts.hpp"
#include "tarnel/array/aggregate_fn/fns/is_constant.hpp"
#include "tarnel/array/aggregate_fn/fns/is_sorted.hpp"
#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/aggregate_fn/fns/sum.hpp"
#include "tarnel/array/aggregate_fn/fns/uncompressed_size.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/array/stats/trace_warn.hpp"

namespace tarnel {

namespace {

using MaybeScalar = std::optional<Scalar>;

Scalar count_scalar(uint64_t value) { return Scalar::from_u64(value); }

// None means that the statistic has no value for this array; an error means that computing it
// failed. For Sum, the uncompressed size and the NaN count, `stat_dtype` turns away dtypes without
// the statistic before the aggregate is called.
TarnelResult<MaybeScalar> compute_uncached(const ArrayRef& array, Stat stat, ExecutionCtx& ctx) {
  switch (stat) {
    case Stat::IsConstant: {
      // With no rows the answer is none, neither true nor false.
      if (array.is_empty()) return MaybeScalar();
      TN_ASSIGN_OR_RETURN(bool constant, is_constant(array, ctx));
      return MaybeScalar(Scalar::from_bool(constant));
    }
    case Stat::IsSorted:
    case Stat::IsStrictSorted: {
      // Both sortedness statistics share one aggregate; the flag asks for the strict form.
      TN_ASSIGN_OR_RETURN(bool sorted, compute_is_sorted(array, stat == Stat::IsStrictSorted, ctx));
      return MaybeScalar(Scalar::from_bool(sorted));
    }
    case Stat::Max:
    case Stat::Min: {
      // Both extremes come from one call and only the one asked for is returned. An array without
      // extremes gives none, not an error.
      TN_ASSIGN_OR_RETURN(std::optional<MinMaxResult> extremes, min_max(array, ctx, true));
      if (!extremes) return MaybeScalar();
      return MaybeScalar(stat == Stat::Max ? std::move(extremes->max) : std::move(extremes->min));
    }
    case Stat::Sum: {
      if (!stat_dtype(stat, array.dtype())) return MaybeScalar();
      TN_ASSIGN_OR_RETURN(Scalar total, sum(array, ctx));
      return MaybeScalar(std::move(total));
    }
    case Stat::NullCount: {
      TN_ASSIGN_OR_RETURN(uint64_t valid, array.valid_count(ctx));
      // Nulls are the rows that are not valid: 10 rows with 7 valid give 3.
      return MaybeScalar(count_scalar(array.len() - valid));
    }
    case Stat::UncompressedSizeInBytes: {
      if (!stat_dtype(stat, array.dtype())) return MaybeScalar();
      TN_ASSIGN_OR_RETURN(uint64_t size, uncompressed_size_in_bytes(array, ctx));
      return MaybeScalar(count_scalar(size));
    }
    case Stat::NaNCount: {
      if (!stat_dtype(stat, array.dtype())) return MaybeScalar();
      TN_ASSIGN_OR_RETURN(uint64_t nans, nan_count(array, ctx));
      return MaybeScalar(count_scalar(nans));
    }
  }
  // Reached only for a `Stat` that no case above names.
  return MaybeScalar();
}

// A computed value as a hint: failures are warned about and give none.
std::optional<Scalar> compute_hint(const StatsSetRef& stats, Stat stat, ExecutionCtx& ctx) {
  // Going through `compute_stat` lets an exact cached value answer before anything is computed.
  TarnelResult<MaybeScalar> computed = stats.compute_stat(stat, ctx);
  if (!computed.ok()) {
    trace_warn("tarnel_array::stats::array",
               fmt::format("Failed to compute stat {}: {}", stat_name(stat), computed.error().to_string()));
    return std::nullopt;
  }
  return std::move(computed).value();
}

// A cached value of the wrong kind can come from a file: warned about, never a stop.
void wrong_kind(Stat stat, std::string_view as, TarnelError error) {
  trace_warn("tarnel_array::stats::array",
             std::move(error).with_context(fmt::format("Failed to compute stat {} as {}", stat_name(stat), as)).to_string());
}

}  // namespace

// An inexact cached value does not answer: the statistic is then computed as if nothing were
// cached.
TarnelResult<std::optional<Scalar>> StatsSetRef::compute_stat(Stat stat, ExecutionCtx& ctx) const {
  if (std::optional<StatValue> cached = get(stat); cached && cached->is_exact()) {
    return MaybeScalar(std::move(cached->value));
  }
  return compute_uncached(array_, stat, ctx);
}

// Statistics with no value or a null one are left out, so the result can hold fewer entries than
// were asked for. The first error ends the walk and drops what `computed` has gathered so far.
TarnelResult<StatsSet> StatsSetRef::compute_all(std::span<const Stat> stats, ExecutionCtx& ctx) const {
  StatsSet computed;
  for (const Stat stat : stats) {
    TN_ASSIGN_OR_RETURN(MaybeScalar value, compute_stat(stat, ctx));
    if (!value || value->is_null()) continue;
    computed.set(stat, StatValue::exact(std::move(*value)));
  }
  return computed;
}

namespace {
// The value as `T`, or none after the wrong-kind warning.
template <class T>
std::optional<T> converted(Stat stat, std::string_view as, TarnelResult<T> value) {
  if (!value.ok()) {
    wrong_kind(stat, as, std::move(value).take_error());
    return std::nullopt;
  }
  return *value;
}
}  // namespace

// None stands for three outcomes: no value, a failed computation, or a value that does not convert
// to `T`. The last two leave a warning; a caller that needs the error itself has to use
// `compute_stat`.
template <class T>
std::optional<T> StatsSetRef::compute_as(Stat stat, ExecutionCtx& ctx) const {
  std::optional<Scalar> value = compute_hint(*this, stat, ctx);
  if (!value) return std::nullopt;
  // The branch is chosen at compile time, so `ptype_of<T>` is never instantiated for bool.
  if constexpr (std::is_same_v<T, bool>) {
    return converted(stat, "bool", value->try_into_bool());
  } else {
    return converted(stat, ptype_name(ptype_of<T>), value->template try_into<T>());
  }
}

// The template body is in this source file, so callers elsewhere can link only against the types
// listed here. Another `T` needs its own line.
template std::optional<bool> StatsSetRef::compute_as<bool>(Stat, ExecutionCtx&) const;
template std::optional<uint8_t> StatsSetRef::compute_as<uint8_t>(Stat, ExecutionCtx&) const;
template std::optional<uint16_t> StatsSetRef::compute_as<uint16_t>(Stat, ExecutionCtx&) const;
template std::optional<uint32_t> StatsSetRef::compute_as<uint32_t>(Stat, ExecutionCtx&) const;
template std::optional<uint64_t> StatsSetRef::compute_as<uint64_t>(Stat, ExecutionCtx&) const;
template std::optional<int8_t> StatsSetRef::compute_as<int8_t>(Stat, ExecutionCtx&) const;
template std::optional<int16_t> StatsSetRef::compute_as<int16_t>(Stat, ExecutionCtx&) const;
template std::optional<int32_t> StatsSetRef::compute_as<int32_t>(Stat, ExecutionCtx&) const;
template std::optional<int64_t> StatsSetRef::compute_as<int64_t>(Stat, ExecutionCtx&) const;

// The scalar is first converted to `size_t`, so the platform's width sets the accepted range, and
// is widened to 64 bits afterwards. As in `compute_as`, failures end as a warning and none.
std::optional<uint64_t> StatsSetRef::compute_as_usize(Stat stat, ExecutionCtx& ctx) const {
  std::optional<Scalar> value = compute_hint(*this, stat, ctx);
  if (!value) return std::nullopt;
  std::optional<size_t> n = converted(stat, "usize", value->try_into_usize());
  if (!n) return std::nullopt;
  return static_cast<uint64_t>(*n);
}

}  // namespace tarnel
