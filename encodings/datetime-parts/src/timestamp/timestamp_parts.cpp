// One instant split into days, seconds and the rest, and joined again. A day
// is exactly 86400 seconds: no calendar, zone or leap seconds.
#include <tarnel/error/stop.hpp>

#include "tarnel/datetime-parts/datetime_parts.hpp"

namespace tarnel::datetime_parts {

std::optional<int64_t> units_per_second(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Nanoseconds: return 1'000'000'000;
    case TimeUnit::Microseconds: return 1'000'000;
    case TimeUnit::Milliseconds: return 1'000;
    case TimeUnit::Seconds: return 1;
    case TimeUnit::Days: break;
  }
  return std::nullopt;
}

TarnelResult<TimestampParts> split_timestamp(int64_t value, TimeUnit unit) {
  const std::optional<int64_t> factor = units_per_second(unit);
  if (!factor) return TarnelError::other("Cannot handle day-level data");
  // 86400 * 1e9 < 2^63 and every divisor is positive: nothing here overflows.
  const int64_t per_day = kSecondsPerDay * *factor;
  const int64_t days = value / per_day;
  const int64_t rest = value % per_day;
  return TimestampParts{days, rest / *factor, rest % *factor};
}

int64_t combine_timestamp(const TimestampParts& parts, TimeUnit unit) {
  const std::optional<int64_t> factor = units_per_second(unit);
  if (!factor) tarnel_stop("Other error: Cannot handle day-level data");
  // Wrapping two's-complement arithmetic, done in unsigned form.
  const auto f = static_cast<uint64_t>(*factor);
  const uint64_t seconds = static_cast<uint64_t>(parts.seconds) +
                           static_cast<uint64_t>(parts.days) * static_cast<uint64_t>(kSecondsPerDay);
  return static_cast<int64_t>(static_cast<uint64_t>(parts.subseconds) + f * seconds);
}

}  // namespace tarnel::datetime_parts
