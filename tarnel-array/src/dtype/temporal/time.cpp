/*
 * Implements times of day as an extension type over a count since midnight, with the unit as its
 * metadata. storage_ptype ties each unit to a storage width, and the type constructors and
 * validators go through it. Values are read in two stages: stored_count checks the width, then
 * unpack_value checks that the count lies within one day. Validation uses both stages, while
 * display uses the first and wraps the rest.
 */
#include "tarnel/array/dtype/temporal/time.hpp"

#include <limits>

#include <fmt/format.h>

#include "tarnel/array/scalar/scalar_value.hpp"
#include "temporal_common.hpp"

namespace tarnel {

using namespace temporal_detail;

namespace {

// A day has 86,400,000 ms, which fits i32, but 86,400,000,000 µs, which does not; hence the split
// between the two widths. Days leaves the switch and reaches the error.
TarnelResult<PType> storage_ptype(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Nanoseconds:
    case TimeUnit::Microseconds: return PType::I64;
    case TimeUnit::Milliseconds:
    case TimeUnit::Seconds: return PType::I32;
    case TimeUnit::Days: break;
  }
  return TarnelError::other(fmt::format("Time type does not support time unit {}", time_unit_display(unit)));
}

constexpr int64_t kSecondsPerDay = 86'400;

}  // namespace

Id Time::id() {
  static constinit IdCell cell{"tarnel.time"};
  return Id::intern_static(cell);
}

// The nullability goes on the storage type, which is where coercion and supertypes read it back.
TarnelResult<DType> Time::dtype(TimeUnit unit, Nullability n) {
  TN_ASSIGN_OR_RETURN(PType ptype, storage_ptype(unit));
  DType storage = DType::primitive(ptype, n);
  TN_TRY(validate_storage(unit, storage));
  return DType::extension(TimeDType::make(std::move(storage), unit));
}

TarnelResult<void> Time::validate_storage(TimeUnit unit, const DType& storage) {
  TN_ASSIGN_OR_RETURN(PType expected, storage_ptype(unit));
  // Nullability is left out of the comparison, so either kind of storage is accepted.
  if (!storage.is_primitive() || storage.as_ptype() != expected)
    return TarnelError::other(
        fmt::format("Time storage dtype for {} must be {}", time_unit_display(unit), ptype_name(expected)));
  return {};
}

TarnelResult<TimeUnit> Time::deserialize_metadata(std::span<const uint8_t> metadata) {
  // Guards the read of the first byte, which is the unit code; any bytes after it are ignored.
  if (metadata.empty()) return TarnelError::other("Time metadata must not be empty");
  return time_unit_try_from_u8(metadata[0]);
}

TarnelResult<ExtDTypeRef> Time::deserialize(std::span<const uint8_t> metadata, DType storage) {
  // The unit has to be decoded before the storage can be checked, since it decides which integer
  // type is expected. The storage is moved only after that check.
  TN_ASSIGN_OR_RETURN(TimeUnit unit, deserialize_metadata(metadata));
  TN_TRY(validate_storage(unit, storage));
  return ExtDTypeRef(TimeDType::make(std::move(storage), unit));
}

namespace {

// The stored count read in its unit's width, before any check of the day.
TarnelResult<int64_t> stored_count(TimeUnit unit, const ScalarValue& value) {
  TN_ASSIGN_OR_RETURN(int64_t v, storage_i64(value));
  // Values arrive widened to i64, so the limit of the 32-bit units has to be enforced here. For
  // nanoseconds and microseconds the result is not used.
  const bool fits_i32 = v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
  switch (unit) {
    case TimeUnit::Nanoseconds:
    case TimeUnit::Microseconds: break;
    case TimeUnit::Milliseconds:
      if (!fits_i32) return TarnelError::other(fmt::format("Time milliseconds value out of i32 range: {}", v));
      break;
    case TimeUnit::Seconds:
      if (!fits_i32) return TarnelError::other(fmt::format("Time seconds value out of i32 range: {}", v));
      break;
    case TimeUnit::Days: return storage_ptype(unit).take_error();
  }
  return v;
}

}  // namespace

TarnelResult<TimeValue> Time::unpack_value(TimeUnit unit, const ScalarValue& value) {
  TN_ASSIGN_OR_RETURN(int64_t v, stored_count(unit, value));
  // The limit is one past the last valid count: 86,400 for seconds and 86,400,000 for
  // milliseconds. Even in nanoseconds it is 8.64e13, well within i64.
  const int64_t limit = kSecondsPerDay * per_second(unit);
  if (v < 0 || v >= limit)
    return TarnelError::other(fmt::format("Invalid time scalar: {} {} is not within one day (0 to {} exclusive)", v,
                                          time_unit_display(unit), limit));
  return TimeValue{unit, v};
}

void Time::fmt_metadata(TimeUnit unit, std::string& out) { out += time_unit_display(unit); }
void Time::hash_metadata(TimeUnit unit, Hasher& h) { h.write_u8(time_unit_code(unit)); }
TarnelResult<std::vector<uint8_t>> Time::serialize_metadata(TimeUnit unit) {
  return std::vector<uint8_t>{time_unit_code(unit)};
}

TarnelResult<void> Time::validate_value(const TimeDType& self, const ScalarValue& value) {
  // Goes through the full day check, so a count of 86,400 s is refused here although fmt_value can
  // show it.
  TN_TRY(unpack_value(self.metadata(), value));
  return {};
}

// A count outside one day is still shown as a time of day: it wraps around
// midnight, so -1 s reads 23:59:59 and 86,400 s reads 00:00:00.
void Time::fmt_value(const TimeDType& self, const ScalarValue& value, std::string& out) {
  const TimeUnit unit = self.metadata();
  const TarnelResult<int64_t> count = stored_count(unit, value);
  if (!count) return fmt_unpack_error(value, self.id(), out);
  const int64_t scale = per_second(unit);
  // The remainder is non-negative even for a negative count. For -1 ms it is 86,399,999, which
  // splits into second 86,399 and 999,000,000 ns and reads 23:59:59.999.
  const int64_t of_day = floor_mod(*count, kSecondsPerDay * scale);
  const int64_t nanos = (of_day % scale) * (1'000'000'000 / scale);
  fmt_time_of_day(of_day / scale, static_cast<uint32_t>(nanos), out);
}

bool Time::can_coerce_from(const TimeDType& self, const DType& other) {
  const TimeDType* o = as_kind<Time>(other);
  // The other unit must be equally coarse or coarser: seconds can become milliseconds, but
  // milliseconds cannot become seconds. Non-nullable storage also refuses a nullable source.
  return o != nullptr && time_unit_code(o->metadata()) >= time_unit_code(self.metadata()) &&
         nullability_admits(self.storage_dtype(), o->storage_dtype());
}

std::optional<DType> Time::least_supertype(const TimeDType& self, const DType& other) {
  const TimeDType* o = as_kind<Time>(other);
  if (o == nullptr) return std::nullopt;
  const Nullability n = self.storage_dtype().nullability() | o->storage_dtype().nullability();
  // The finer unit belongs to one of two existing time types, so dtype is expected to succeed.
  // Seconds with microseconds gives microseconds, and the storage widens from i32 to i64 with it.
  return tarnel_expect(dtype(finer_time_unit(self.metadata(), o->metadata()), n), "failed to create time dtype");
}

}  // namespace tarnel
