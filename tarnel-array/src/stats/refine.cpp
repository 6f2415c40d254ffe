// `StatsSet::refine_with`: two sets that describe the same values are folded
// into one by intersecting, statistic by statistic, what each side knows.
#include <fmt/format.h>

#include "tarnel/array/stats/expr/upper_bounds.hpp"
#include "tarnel/array/stats/stats_set.hpp"

namespace tarnel {

namespace {

enum class BoundKind : uint8_t { Plain, Lower, Upper };

BoundKind bound_kind(Stat stat) {
  switch (stat) {
    case Stat::Min:
      return BoundKind::Lower;
    case Stat::Max:
    case Stat::NullCount:
    case Stat::UncompressedSizeInBytes:
    case Stat::NaNCount:
      return BoundKind::Upper;
    default:
      return BoundKind::Plain;
  }
}

bool is_bool_stat(Stat stat) {
  return stat == Stat::IsConstant || stat == Stat::IsSorted || stat == Stat::IsStrictSorted;
}

// What an intersection gives: a bound, Absent when nothing can be kept, or
// no overlap (none).
using Intersection = std::optional<StatValue>;

std::string bound_debug(Stat stat, const StatValue& v) {
  if (is_bool_stat(stat)) {
    const bool b = v.value.as_bool().value().value_or(false);
    return fmt::format("{}({})", v.is_exact() ? "Exact" : "Inexact", b);
  }
  const std::string inner = to_debug_string(v);
  switch (bound_kind(stat)) {
    case BoundKind::Lower:
      return fmt::format("LowerBound({})", inner);
    case BoundKind::Upper:
      return fmt::format("UpperBound({})", inner);
    case BoundKind::Plain:
      break;
  }
  return inner;
}

TarnelError incomparable(Stat stat, const StatValue& t, const StatValue& o) {
  return TarnelError::other(fmt::format("{} bounds ({}, {}) cannot be compared", stat_debug_name(stat),
                                        bound_debug(stat, t), bound_debug(stat, o)));
}

// Exact values are kept, lowered to inexact only when the exact value lies
// below the inexact one; two inexact values keep the smaller.
TarnelResult<Intersection> intersect_plain(Stat stat, const StatValue& t, const StatValue& o) {
  const std::partial_ordering order = t.value.partial_cmp(o.value);
  if (t.is_exact() && o.is_exact()) {
    if (order == std::partial_ordering::equivalent) return Intersection(t);
    return Intersection();
  }
  if (order == std::partial_ordering::unordered) return incomparable(stat, t, o);
  if (t.is_exact() != o.is_exact()) {
    const StatValue& exact = t.is_exact() ? t : o;
    const bool exact_below = t.is_exact() ? order < 0 : order > 0;
    return Intersection(exact_below ? StatValue::inexact(exact.value) : exact);
  }
  return Intersection(order < 0 ? t : o);
}

// Lower bounds: an exact value must lie at or above the other side's bound;
// two bounds keep the higher.
TarnelResult<Intersection> intersect_lower(Stat stat, const StatValue& t, const StatValue& o) {
  const bool same_type = t.value.dtype().eq_ignore_nullability(o.value.dtype());
  if (t.is_exact() && o.is_exact()) {
    if (same_type && t.value.value() == o.value.value()) return Intersection(t);
    return Intersection();
  }
  if (t.is_exact() != o.is_exact()) {
    const StatValue& exact = t.is_exact() ? t : o;
    const StatValue& bound = t.is_exact() ? o : t;
    if (!same_type) return Intersection();
    const std::partial_ordering order = bound.value.partial_cmp(exact.value);
    return order < 0 || order == 0 ? Intersection(exact) : Intersection();
  }
  if (!same_type) return incomparable(stat, t, o);
  const std::partial_ordering order = t.value.partial_cmp(o.value);
  if (order == std::partial_ordering::unordered) return incomparable(stat, t, o);
  return Intersection(order > 0 ? t : o);
}

// Upper bounds join through `intersect_upper_bounds`.
Intersection intersect_upper(const StatValue& t, const StatValue& o) {
  const BoundsIntersection m = intersect_upper_bounds(t, o);
  switch (m.kind) {
    case BoundsIntersection::Kind::Exact: return Intersection(StatValue::exact(*m.value));
    case BoundsIntersection::Kind::Inexact: return Intersection(StatValue::inexact(*m.value));
    case BoundsIntersection::Kind::Disjoint: return Intersection();
    case BoundsIntersection::Kind::Absent: break;
  }
  return Intersection(StatValue::absent());
}

TarnelResult<Intersection> intersect(Stat stat, const StatValue& t, const StatValue& o) {
  switch (bound_kind(stat)) {
    case BoundKind::Lower:
      return intersect_lower(stat, t, o);
    case BoundKind::Upper:
      return intersect_upper(t, o);
    case BoundKind::Plain:
      break;
  }
  return intersect_plain(stat, t, o);
}

bool same_bound(const StatValue& a, const StatValue& b) {
  return a.precision == b.precision && a.value.dtype().eq_ignore_nullability(b.value.dtype()) &&
         a.value.value() == b.value.value();
}

// The statistic typed for its array; boolean statistics must hold a bool.
TarnelResult<std::optional<StatValue>> read_bound(const StatsSet& set, Stat stat, const DType& dtype) {
  TN_ASSIGN_OR_RETURN(std::optional<StatValue> v, set.get_scalar(stat, dtype));
  if (v && is_bool_stat(stat)) {
    TN_ASSIGN_OR_RETURN(bool b, v->value.try_into_bool());
    v->value = Scalar::from_bool(b);
  }
  return v;
}

}  // namespace

TarnelResult<void> StatsSet::refine_with(const DType& dtype, const StatsSet& source, const DType& source_dtype) {
  // The codes first: the walk must not see the entries that it writes.
  SmallVec<Stat, kStatCount> stats;
  for (const Entry& e : source.entries()) stats.push_back(e.stat);

  for (const Stat stat : stats) {
    TN_ASSIGN_OR_RETURN(std::optional<StatValue> t, read_bound(*this, stat, dtype));
    TN_ASSIGN_OR_RETURN(std::optional<StatValue> o, read_bound(source, stat, source_dtype));
    if (!o) {
      if (!t) clear(stat);
      continue;
    }
    std::optional<StatValue> merged;
    if (!t) {
      merged = std::move(o);
    } else {
      TN_ASSIGN_OR_RETURN(Intersection m, intersect(stat, *t, *o));
      if (!m) {
        return TarnelError::other(fmt::format("{} bounds ({}, {}) do not overlap", stat_debug_name(stat),
                                              bound_debug(stat, *t), bound_debug(stat, *o)));
      }
      if (m->is_absent()) {
        // Two bounds that cannot be joined: neither is kept.
        clear(stat);
        continue;
      }
      if (same_bound(*m, *t)) continue;
      merged = std::move(m);
    }
    if (merged->value.is_null()) return TarnelError::other("stat scalar value cannot be null");
    set(stat, std::move(*merged));
  }
  return ok();
}

}  // namespace tarnel
