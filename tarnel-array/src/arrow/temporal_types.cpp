/*
 * Converts date, time and timestamp extension types to Arrow data types and back. On the way out
 * the extension is tested against each kind in turn and its unit is translated; on the way in the
 * Arrow type id picks the kind. Only types are mapped here, no array data.
 */
#include "temporal_types.hpp"

#include <fmt/format.h>

#include "tarnel/array/dtype/temporal/date.hpp"
#include "tarnel/array/dtype/temporal/time.hpp"
#include "tarnel/array/dtype/temporal/timestamp.hpp"

namespace tarnel::arrow_detail {

using arrow::DataType;
using arrow::TypeId;

TarnelResult<arrow::TimeUnit> time_unit_to_arrow(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Nanoseconds: return arrow::TimeUnit::Nanosecond;
    case TimeUnit::Microseconds: return arrow::TimeUnit::Microsecond;
    case TimeUnit::Milliseconds: return arrow::TimeUnit::Millisecond;
    case TimeUnit::Seconds: return arrow::TimeUnit::Second;
    case TimeUnit::Days: break;
  }
  return TarnelError::other(fmt::format("Cannot convert {} to Arrow TimeUnit", time_unit_display(unit)));
}

TimeUnit time_unit_from_arrow(arrow::TimeUnit unit) {
  switch (unit) {
    case arrow::TimeUnit::Second: return TimeUnit::Seconds;
    case arrow::TimeUnit::Millisecond: return TimeUnit::Milliseconds;
    case arrow::TimeUnit::Microsecond: return TimeUnit::Microseconds;
    case arrow::TimeUnit::Nanosecond: return TimeUnit::Nanoseconds;
  }
  // Every enumerator returns above, so only a value outside the enumeration gets here.
  return TimeUnit::Nanoseconds;
}

TarnelResult<std::optional<DataType>> temporal_to_arrow(const ExtDType& ext) {
  if (const DateDType* date = DateDType::downcast(ext)) {
    // Any unit other than days becomes Date64, which temporal_from_arrow reads back as
    // milliseconds.
    return std::optional(date->metadata() == TimeUnit::Days ? DataType::date32() : DataType::date64());
  }
  if (const TimeDType* time = TimeDType::downcast(ext)) {
    TN_ASSIGN_OR_RETURN(arrow::TimeUnit unit, time_unit_to_arrow(time->metadata()));
    // Arrow splits times by width. A day has 86,400,000 milliseconds, which fits 32 bits, but
    // 86,400,000,000 microseconds, which does not.
    const bool wide = unit == arrow::TimeUnit::Microsecond || unit == arrow::TimeUnit::Nanosecond;
    return std::optional(wide ? DataType::time64(unit) : DataType::time32(unit));
  }
  if (const TimestampDType* ts = TimestampDType::downcast(ext)) {
    const TimestampOptions& options = ts->metadata();
    TN_ASSIGN_OR_RETURN(arrow::TimeUnit unit, time_unit_to_arrow(options.unit));
    std::optional<std::string> zone = options.tz ? std::optional<std::string>(*options.tz) : std::nullopt;
    return std::optional(DataType::timestamp(unit, std::move(zone)));
  }
  // An empty optional is a success: it tells the caller that the extension is not temporal, as
  // opposed to a unit that failed to convert.
  return std::optional<DataType>();
}

TarnelResult<DType> temporal_from_arrow(const DataType& type, Nullability n) {
  switch (type.id()) {
    case TypeId::Date32: return Date::dtype(TimeUnit::Days, n);
    case TypeId::Date64: return Date::dtype(TimeUnit::Milliseconds, n);
    case TypeId::Time32:
    case TypeId::Time64: return Time::dtype(time_unit_from_arrow(type.time_unit()), n);
    case TypeId::Timestamp: {
      std::shared_ptr<const std::string> zone;
      // A timestamp without a zone leaves the pointer null, the counterpart of the nullopt in
      // temporal_to_arrow.
      if (type.time_zone()) zone = std::make_shared<const std::string>(*type.time_zone());
      return Timestamp::dtype(time_unit_from_arrow(type.time_unit()), std::move(zone), n);
    }
    default: return TarnelError::other(fmt::format("{} is not a temporal Arrow type", type));
  }
}

}  // namespace tarnel::arrow_detail
