#pragma once
// "tarnel.date": a calendar date counted in days (i32) or milliseconds (i64)
// since 1970-01-01.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/array/dtype/temporal/time_unit.hpp"

namespace tarnel {

struct DateDays {
  int32_t days;
  friend bool operator==(const DateDays&, const DateDays&) = default;
};
struct DateMilliseconds {
  int64_t millis;
  friend bool operator==(const DateMilliseconds&, const DateMilliseconds&) = default;
};
using DateValue = std::variant<DateDays, DateMilliseconds>;

struct Date {
  using Metadata = TimeUnit;
  static constexpr std::string_view name = "Date";

  static Id id();

  // The date type of `unit` (days or milliseconds) over its storage type.
  static TarnelResult<DType> dtype(TimeUnit unit, Nullability n);
  // Checks `storage` against the storage type that `unit` requires.
  static TarnelResult<void> validate_storage(TimeUnit unit, const DType& storage);
  static TarnelResult<TimeUnit> deserialize_metadata(std::span<const uint8_t> metadata);
  // The registry's rebuild from stored metadata.
  static TarnelResult<ExtDTypeRef> deserialize(std::span<const uint8_t> metadata, DType storage);
  static TarnelResult<DateValue> unpack_value(TimeUnit unit, const ScalarValue& value);

  static void fmt_metadata(TimeUnit unit, std::string& out);
  static void hash_metadata(TimeUnit unit, Hasher& h);
  static TarnelResult<std::vector<uint8_t>> serialize_metadata(TimeUnit unit);
  static TarnelResult<void> validate_value(const ExtDTypeOf<Date>& self, const ScalarValue& value);
  static void fmt_value(const ExtDTypeOf<Date>& self, const ScalarValue& value, std::string& out);
  static bool can_coerce_from(const ExtDTypeOf<Date>& self, const DType& other);
  static std::optional<DType> least_supertype(const ExtDTypeOf<Date>& self, const DType& other);
};

using DateDType = ExtDTypeOf<Date>;

}  // namespace tarnel
