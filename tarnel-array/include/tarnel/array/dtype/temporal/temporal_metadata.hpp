#pragma once
// Which temporal type an extension type is, with its unit (and a timestamp's
// zone), decided by the extension's concrete kind rather than its id text.

#include <memory>
#include <optional>
#include <string>

#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/array/dtype/temporal/time_unit.hpp"
#include "tarnel/array/dtype/temporal/timestamp.hpp"

namespace tarnel {

struct TemporalMetadata {
  enum class Kind : uint8_t { Timestamp, Date, Time };

  Kind kind;
  TimeUnit unit;
  // The timestamp's zone; null for dates, times and timestamps without one.
  std::shared_ptr<const std::string> tz;

  // None for an extension of any other kind.
  static std::optional<TemporalMetadata> from_ext_dtype(const ExtDType& ext);

  // A present storage value of a timestamp as a date-time: Other errors for
  // the Days unit, a value beyond the supported durations or instants, and a
  // zone the time-zone database does not know.
  static TarnelResult<TimestampDateTime> to_datetime(const TimestampOptions& options, const ScalarValue& value);
};

}  // namespace tarnel
