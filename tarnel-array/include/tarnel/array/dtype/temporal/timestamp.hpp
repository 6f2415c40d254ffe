#pragma once
// "tarnel.timestamp": an instant counted in a unit since 1970-01-01T00:00:00Z
// (i64), with an optional time-zone name for display.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/array/dtype/temporal/time_unit.hpp"

namespace tarnel {

struct TimestampOptions {
  TimeUnit unit = TimeUnit::Nanoseconds;
  // Shared and immutable; null when the timestamp has no zone.
  std::shared_ptr<const std::string> tz;

  // Zones compare by their bytes.
  friend bool operator==(const TimestampOptions& a, const TimestampOptions& b);
  // TimestampOptions { unit: Microseconds, tz: Some("UTC") }
  void fmt_debug(DebugWriter& w) const;
};

// An instant as nanoseconds since the epoch split into whole seconds and the
// rest, wide enough for every i64 count of every unit.
struct TimestampInstant {
  int64_t seconds;
  uint32_t nanos;
};

struct Timestamp {
  using Metadata = TimestampOptions;
  static constexpr std::string_view name = "Timestamp";

  static Id id();

  // Every unit, days included (whose values never unpack).
  static DType dtype(TimeUnit unit, std::shared_ptr<const std::string> tz, Nullability n);
  static TarnelResult<void> validate_storage(const TimestampOptions& options, const DType& storage);
  static TarnelResult<TimestampOptions> deserialize_metadata(std::span<const uint8_t> metadata);
  static TarnelResult<ExtDTypeRef> deserialize(std::span<const uint8_t> metadata, DType storage);
  // The instant of a stored value, checked against the representable range
  // and, when a zone is set, the zone against the time-zone database.
  static TarnelResult<TimestampInstant> to_instant(const TimestampOptions& options, const ScalarValue& value);

  static void fmt_metadata(const TimestampOptions& options, std::string& out);
  static void hash_metadata(const TimestampOptions& options, Hasher& h);
  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const TimestampOptions& options);
  static TarnelResult<void> validate_value(const ExtDTypeOf<Timestamp>& self, const ScalarValue& value);
  static void fmt_value(const ExtDTypeOf<Timestamp>& self, const ScalarValue& value, std::string& out);
  static bool can_coerce_from(const ExtDTypeOf<Timestamp>& self, const DType& other);
  static std::optional<DType> least_supertype(const ExtDTypeOf<Timestamp>& self, const DType& other);
};

using TimestampDType = ExtDTypeOf<Timestamp>;

}  // namespace tarnel
