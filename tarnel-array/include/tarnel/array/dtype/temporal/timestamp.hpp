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

  // The metadata bytes of files: the unit code, the zone's byte length as
  // u16 little-endian (0 without a zone), the zone's bytes. A zone longer
  // than 65535 bytes is an error.
  static TarnelResult<std::vector<uint8_t>> serialize(const TimestampOptions& options);
  // Bytes after the zone are ignored; an empty zone reads back as none.
  static TarnelResult<TimestampOptions> deserialize(std::span<const uint8_t> bytes);

  // Zones compare by their bytes.
  friend bool operator==(const TimestampOptions& a, const TimestampOptions& b);
  // TimestampOptions { unit: Microseconds, tz: Some("UTC") }
  void fmt_debug(DebugWriter& w) const;
};

struct Timestamp {
  using Metadata = TimestampOptions;
  static constexpr std::string_view name = "Timestamp";

  static Id id();

  // Every unit, days included (whose values never convert).
  static DType dtype(TimeUnit unit, std::shared_ptr<const std::string> tz, Nullability n);
  // i64 of either nullability.
  static TarnelResult<void> check_storage_dtype(const DType& storage);
  static TarnelResult<ExtDTypeRef> deserialize(std::span<const uint8_t> metadata, DType storage);

  // The hooks of the extension table.
  static TarnelResult<void> validate_storage(const TimestampOptions&, const DType& storage) {
    return check_storage_dtype(storage);
  }
  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const TimestampOptions& options) {
    return TimestampOptions::serialize(options);
  }
  static void fmt_metadata(const TimestampOptions& options, std::string& out);
  static void hash_metadata(const TimestampOptions& options, Hasher& h);
  static TarnelResult<void> validate_value(const ExtDTypeOf<Timestamp>& self, const ScalarValue& value);
  static void fmt_value(const ExtDTypeOf<Timestamp>& self, const ScalarValue& value, std::string& out);
  // Values of `other` convert without loss: same zone, a unit no finer, a
  // nullability this type admits.
  static bool can_coerce_from(const ExtDTypeOf<Timestamp>& self, const DType& other);
  // Same zone: the finer unit, nullable when either is.
  static std::optional<DType> least_supertype(const ExtDTypeOf<Timestamp>& self, const DType& other);
};

// A stored timestamp value checked against the range of instants this
// library represents and placed in its zone: what a display needs.
struct TimestampDateTime {
  TimeUnit unit;   // the precision
  int64_t value;   // the stored count of units
  int64_t seconds;  // whole seconds since the epoch (floor), UTC
  uint32_t nanos;   // the rest of the instant
  std::shared_ptr<const std::string> tz;
  int64_t offset = 0;  // the zone's offset from UTC at that instant, in seconds
};

using TimestampDType = ExtDTypeOf<Timestamp>;

}  // namespace tarnel
