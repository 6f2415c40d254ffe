/*
 * Judges from the smallest and largest values of the three parts whether a caller may work on the
 * parts without joining them. split_of_parts runs min_max on each part through ctx and names the
 * one split that fits every row; resplit then gives a single truncated timestamp that same form,
 * so the two can be compared part by part. days_never_wrap answers only for the days, from their
 * type or cached statistics, so it needs no ctx. An empty optional or false means "not shown", and
 * the caller must take another path.
 */
#include "datetime_parts_split.hpp"

#include <limits>

#include <tarnel/array/aggregate_fn/fns/min_max.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>
#include <tarnel/array/stats/stats_set.hpp>

namespace tarnel::datetime_parts {

namespace {

using Wide = __int128;

constexpr Wide kI64Min = std::numeric_limits<int64_t>::min();
constexpr Wide kI64Max = std::numeric_limits<int64_t>::max();

// Both ends are inclusive. The zero default passes either range test below, so an empty part never
// rules out a split.
struct Extremes {
  Wide min = 0;
  Wide max = 0;
};

// None for a null scalar too, so callers treat a missing extreme like one out of range.
std::optional<Wide> as_wide(const Scalar& scalar) {
  const std::optional<PValue> value = scalar.as_primitive().pvalue();
  if (!value) return std::nullopt;
  // The decoder reads a u64 part by its bits: one past i64's range is not a part value to order by.
  TarnelResult<int64_t> signed_value = value->cast<int64_t>();
  if (!signed_value.ok()) return std::nullopt;
  return *signed_value;
}

// The extremes of a part's valid values: none when a value is past i64;
// {0, 0} when it has no valid value.
TarnelResult<std::optional<Extremes>> extremes_of(const ArrayRef& part, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(std::optional<MinMaxResult> found, min_max(part, ctx));
  if (!found) return std::optional<Extremes>(Extremes{});
  const std::optional<Wide> min = as_wide(found->min);
  const std::optional<Wide> max = as_wide(found->max);
  if (!min || !max) return std::optional<Extremes>();
  return std::optional<Extremes>(Extremes{*min, *max});
}

bool within(const Extremes& e, Wide low, Wide high) { return e.min >= low && e.max <= high; }

}  // namespace

TarnelResult<std::optional<Split>> split_of_parts(const DateTimePartsArray& view, TimeUnit unit, ExecutionCtx& ctx) {
  const std::optional<int64_t> factor = units_per_second(unit);
  if (!factor) return std::optional<Split>();
  const Wide f = *factor;
  const Wide day = kSecondsPerDay * f;
  TN_ASSIGN_OR_RETURN(std::optional<Extremes> days, extremes_of(view.days(), ctx));
  if (!days) return std::optional<Split>();
  TN_ASSIGN_OR_RETURN(std::optional<Extremes> seconds, extremes_of(view.seconds(), ctx));
  if (!seconds) return std::optional<Split>();
  TN_ASSIGN_OR_RETURN(std::optional<Extremes> subseconds, extremes_of(view.subseconds(), ctx));
  if (!subseconds) return std::optional<Split>();

  std::optional<Split> split;
  // In milliseconds this asks for seconds in 0..86399 and subseconds in 0..999. Time parts that
  // are all zero fit both branches and count as Floor, since it is tested first.
  if (within(*seconds, 0, kSecondsPerDay - 1) && within(*subseconds, 0, f - 1)) {
    split = Split::Floor;
  } else if (within(*seconds, 1 - kSecondsPerDay, 0) && within(*subseconds, 1 - f, 0)) {
    split = Split::Ceiling;
  } else {
    return std::optional<Split>();
  }
  // Every part lies in [-2^63, 2^63) and the factors are below 2^47: no product leaves 128 bits.
  const Wide lowest = days->min * day + seconds->min * f + subseconds->min;
  const Wide highest = days->max * day + seconds->max * f + subseconds->max;
  // The extremes may come from different rows, so this can decline a column in which no single row
  // wraps.
  if (lowest < kI64Min || highest > kI64Max) return std::optional<Split>();
  return split;
}

TimestampParts resplit(const TimestampParts& truncated, TimeUnit unit, Split split) {
  TimestampParts parts = truncated;
  const int64_t f = units_per_second(unit).value_or(1);
  int64_t rest = parts.seconds * f + parts.subseconds;
  // The truncated rest is shorter than a day, so one day's correction is enough. In seconds, -1
  // arrives as {0, -1, 0} and becomes {-1, 86399, 0} for Floor; 86401 arrives as {1, 1, 0} and
  // becomes {2, -86399, 0} for Ceiling.
  if (split == Split::Floor && rest < 0) {
    parts.days -= 1;
    rest += kSecondsPerDay * f;
  } else if (split == Split::Ceiling && rest > 0) {
    parts.days += 1;
    rest -= kSecondsPerDay * f;
  }
  return TimestampParts{parts.days, rest / f, rest % f};
}

bool days_never_wrap(const ArrayRef& days, TimeUnit unit) {
  const std::optional<int64_t> factor = units_per_second(unit);
  if (!factor || !days.dtype().is_primitive() || !ptype_is_int(days.dtype().as_ptype())) return false;
  const Wide day = kSecondsPerDay * Wide{*factor};
  const auto fits = [&](Wide low, Wide high) { return low * day >= kI64Min && high * day <= kI64Max; };
  const PType ptype = days.dtype().as_ptype();
  // Narrower types are judged by their full range alone: u16 days fit in nanoseconds (65535 *
  // 8.64e13 is about 5.7e18), i32 days do not. The 64-bit types can never pass that way, so they
  // need exact cached extremes.
  if (ptype != PType::U64 && ptype != PType::I64) {
    return match_each_integer_ptype(ptype, [&]<class T>() {
      return fits(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    });
  }
  const std::optional<StatValue> min = days.statistics().get(Stat::Min);
  const std::optional<StatValue> max = days.statistics().get(Stat::Max);
  if (!min || !max || !min->is_exact() || !max->is_exact()) return false;
  const std::optional<Wide> low = as_wide(min->value);
  const std::optional<Wide> high = as_wide(max->value);
  return low && high && fits(*low, *high);
}

}  // namespace tarnel::datetime_parts
