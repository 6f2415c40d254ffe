/*
 * Reads the unit and timezone out of temporal extension types and turns a stored timestamp count
 * into an instant. The count is bounded first as a duration, then split into whole seconds and
 * nanoseconds, then bounded as an instant, and only then is the zone looked up. Timestamp
 * validation and display both use this conversion, so they accept the same counts.
 */
#include "tarnel/array/dtype/temporal/temporal_metadata.hpp"

#include <chrono>
#include <exception>
#include <limits>

#include <date/tz.h>
#include <fmt/format.h>

#include "tarnel/array/dtype/temporal/date.hpp"
#include "tarnel/array/dtype/temporal/time.hpp"
#include "temporal_common.hpp"

namespace tarnel {

using namespace temporal_detail;

namespace {

// Durations beyond ±631107417600 seconds (about 20000 years) are refused
// before any instant arithmetic; nanosecond counts fit except i64's minimum.
constexpr int64_t kMaxDurationSeconds = 631'107'417'600;
// The instants represented: -9999-01-02T01:59:59Z up to the last nanosecond
// of 9999-12-30T22:00:00Z. Shifted by any zone offset they stay within the
// civil years -9999 to 9999 that the display writes.
constexpr int64_t kMinInstantSeconds = -377'705'023'201;
constexpr int64_t kMaxInstantSeconds = 253'402'207'200;

bool within_duration(TimeUnit unit, int64_t v) {
  // The general bound cannot be used for nanoseconds: about 6.3e11 seconds times 1e9 is 6.3e20,
  // far beyond i64.
  if (unit == TimeUnit::Nanoseconds) return v != std::numeric_limits<int64_t>::min();
  const int64_t bound = kMaxDurationSeconds * per_second(unit);  // at most 6.3e17: no overflow
  return v >= -bound && v <= bound;
}

// A zone's offset varies with daylight saving and past rule changes, so it is looked up for the
// given UTC second. The date library throws for an unknown name, and the catch turns that into an
// error result.
TarnelResult<int64_t> zone_offset(const std::string& name, int64_t seconds) {
  try {
    const date::time_zone* zone = date::locate_zone(name);
    return zone->get_info(date::sys_seconds{std::chrono::seconds{seconds}}).offset.count();
  } catch (const std::exception& e) {
    return TarnelError::other(fmt::format("Invalid timezone for timestamp scalar: {}", e.what()));
  }
}

}  // namespace

// Tries each temporal kind in turn; a failed downcast is null, and an extension of another kind
// ends as nullopt. Only timestamps carry a timezone.
std::optional<TemporalMetadata> TemporalMetadata::from_ext_dtype(const ExtDType& ext) {
  if (const TimestampDType* ts = TimestampDType::downcast(ext)) {
    return TemporalMetadata{Kind::Timestamp, ts->metadata().unit, ts->metadata().tz};
  }
  if (const DateDType* date = DateDType::downcast(ext)) return TemporalMetadata{Kind::Date, date->metadata(), nullptr};
  if (const TimeDType* time = TimeDType::downcast(ext)) return TemporalMetadata{Kind::Time, time->metadata(), nullptr};
  return std::nullopt;
}

TarnelResult<TimestampDateTime> TemporalMetadata::to_datetime(const TimestampOptions& options,
                                                              const ScalarValue& value) {
  TN_ASSIGN_OR_RETURN(int64_t v, storage_i64(value));
  const TimeUnit unit = options.unit;
  if (unit == TimeUnit::Days) return TarnelError::other("Timestamp does not support Days time unit");
  if (!within_duration(unit, v)) {
    return TarnelError::other(
        fmt::format("Invalid timestamp scalar: {} {} exceeds the supported duration", v, time_unit_display(unit)));
  }
  // Flooring keeps the nanoseconds non-negative for instants before 1970: -1 ms becomes second -1
  // with 999 * 1,000,000 = 999,000,000 ns, not second 0 with a negative fraction.
  const int64_t scale = per_second(unit);
  const int64_t seconds = floor_div(v, scale);
  const auto nanos = static_cast<uint32_t>(floor_mod(v, scale) * (1'000'000'000 / scale));
  // Compares whole seconds, so any fraction within the last permitted second is still accepted.
  if (seconds < kMinInstantSeconds || seconds > kMaxInstantSeconds) {
    return TarnelError::other(fmt::format(
        "Invalid timestamp scalar: {} {} lies outside -9999-01-02T01:59:59Z to 9999-12-30T22:00:00.999999999Z", v,
        time_unit_display(unit)));
  }
  TimestampDateTime out{unit, v, seconds, nanos, options.tz};
  if (options.tz) {
    TN_ASSIGN_OR_RETURN(out.offset, zone_offset(*options.tz, seconds));
  }
  return out;
}

}  // namespace tarnel
