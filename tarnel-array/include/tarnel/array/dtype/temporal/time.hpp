#pragma once
// "tarnel.time": a time of day counted from midnight in s or ms (i32), or in
// µs or ns (i64).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/array/dtype/temporal/time_unit.hpp"

namespace tarnel {

// A time of day: the count as stored, in its unit.
struct TimeValue {
  TimeUnit unit;
  int64_t value;
  friend bool operator==(const TimeValue&, const TimeValue&) = default;
};

struct Time {
  using Metadata = TimeUnit;
  static constexpr std::string_view name = "Time";

  static Id id();

  static TarnelResult<DType> dtype(TimeUnit unit, Nullability n);
  static TarnelResult<void> validate_storage(TimeUnit unit, const DType& storage);
  static TarnelResult<TimeUnit> deserialize_metadata(std::span<const uint8_t> metadata);
  static TarnelResult<ExtDTypeRef> deserialize(std::span<const uint8_t> metadata, DType storage);
  // Fails unless the value denotes a time within one day.
  static TarnelResult<TimeValue> unpack_value(TimeUnit unit, const ScalarValue& value);

  static void fmt_metadata(TimeUnit unit, std::string& out);
  static void hash_metadata(TimeUnit unit, Hasher& h);
  static TarnelResult<std::vector<uint8_t>> serialize_metadata(TimeUnit unit);
  static TarnelResult<void> validate_value(const ExtDTypeOf<Time>& self, const ScalarValue& value);
  static void fmt_value(const ExtDTypeOf<Time>& self, const ScalarValue& value, std::string& out);
  static bool can_coerce_from(const ExtDTypeOf<Time>& self, const DType& other);
  static std::optional<DType> least_supertype(const ExtDTypeOf<Time>& self, const DType& other);
};

using TimeDType = ExtDTypeOf<Time>;

}  // namespace tarnel
