#pragma once
// Helpers shared by the built-in extension kinds (private to them).

#include <cstdint>
#include <string>

#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/array/dtype/temporal/time_unit.hpp"
#include "tarnel/array/scalar/scalar_value.hpp"

namespace tarnel::temporal_detail {

// The storage value as a primitive widened to i64.
TarnelResult<int64_t> storage_i64(const ScalarValue& value);

// What a value display writes when the value does not unpack.
void fmt_unpack_error(const ScalarValue& value, Id id, std::string& out);

// The record of kind `E` behind `other`, or null when it is not one.
template <class E>
const ExtDTypeOf<E>* as_kind(const DType& other) {
  return other.is_extension() ? ExtDTypeOf<E>::downcast(*other.as_extension()) : nullptr;
}

// Whether a storage of `self` can hold the values of a storage of `other`.
inline bool nullability_admits(const DType& self, const DType& other) {
  return self.is_nullable() || !other.is_nullable();
}

// The days and seconds of the civil calendar this library displays:
// years -9999 to 9999.
constexpr int64_t kMinDays = -4371587;  // -9999-01-01
constexpr int64_t kMaxDays = 2932896;   // 9999-12-31

// Appends YYYY-MM-DD (a leading minus before years BCE); the day must lie
// in [kMinDays, kMaxDays].
void fmt_civil_date(int64_t days, std::string& out);
// Appends HH:MM:SS and, when `nanos` is not 0, a fraction without trailing zeros.
void fmt_time_of_day(int64_t seconds_of_day, uint32_t nanos, std::string& out);

// Units per second of the sub-day units (1 for seconds and days).
constexpr int64_t per_second(TimeUnit unit) noexcept {
  switch (unit) {
    case TimeUnit::Nanoseconds: return 1'000'000'000;
    case TimeUnit::Microseconds: return 1'000'000;
    case TimeUnit::Milliseconds: return 1'000;
    default: return 1;
  }
}

// Floor division and the matching non-negative remainder.
constexpr int64_t floor_div(int64_t a, int64_t b) noexcept { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
// Computed from the remainder: the product floor_div(a, b) * b can leave i64.
constexpr int64_t floor_mod(int64_t a, int64_t b) noexcept {
  const int64_t r = a % b;
  return (r != 0 && ((r < 0) != (b < 0))) ? r + b : r;
}

}  // namespace tarnel::temporal_detail
