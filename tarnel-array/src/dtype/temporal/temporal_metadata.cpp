#include "tarnel/array/dtype/temporal/temporal_metadata.hpp"

#include "tarnel/array/dtype/temporal/date.hpp"
#include "tarnel/array/dtype/temporal/time.hpp"
#include "tarnel/array/dtype/temporal/timestamp.hpp"

namespace tarnel {

std::optional<TemporalMetadata> TemporalMetadata::from_ext_dtype(const ExtDType& ext) {
  if (const TimestampDType* ts = TimestampDType::downcast(ext)) {
    return TemporalMetadata{Kind::Timestamp, ts->metadata().unit, ts->metadata().tz};
  }
  if (const DateDType* date = DateDType::downcast(ext)) return TemporalMetadata{Kind::Date, date->metadata(), nullptr};
  if (const TimeDType* time = TimeDType::downcast(ext)) return TemporalMetadata{Kind::Time, time->metadata(), nullptr};
  return std::nullopt;
}

}  // namespace tarnel
