/*
 * Implements calendar dates as an extension type over a day count in i32 or a millisecond count in
 * i64. The time unit is the whole metadata, and storage_ptype maps it to the storage type, so
 * building, deserializing and validating a type all go through that mapping. Scalars are read by
 * unpack_value, on which both validation and display rest. Coercion and supertypes compare the
 * units and nullability of two date types.
 */
#include "tarnel/array/dtype/temporal/date.hpp"

#include <fmt/format.h>

#include "tarnel/array/scalar/scalar_value.hpp"
#include "temporal_common.hpp"

namespace tarnel {

using namespace temporal_detail;

namespace {

// Decides which units a date supports. Its error for any other unit travels up through dtype,
// validate_storage and deserialize.
TarnelResult<PType> storage_ptype(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Days: return PType::I32;
    case TimeUnit::Milliseconds: return PType::I64;
    default: return TarnelError::other(fmt::format("Date type does not support time unit {}", time_unit_display(unit)));
  }
}

constexpr int64_t kMillisPerDay = 86'400'000;

}  // namespace

Id Date::id() {
  static constinit IdCell cell{"tarnel.date"};
  return Id::intern_static(cell);
}

TarnelResult<DType> Date::dtype(TimeUnit unit, Nullability n) {
  TN_ASSIGN_OR_RETURN(PType ptype, storage_ptype(unit));
  DType storage = DType::primitive(ptype, n);
  TN_TRY(validate_storage(unit, storage));
  return DType::extension(DateDType::make(std::move(storage), unit));
}

TarnelResult<void> Date::validate_storage(TimeUnit unit, const DType& storage) {
  TN_ASSIGN_OR_RETURN(PType expected, storage_ptype(unit));
  // Nullability is not compared, so nullable and non-nullable storage both pass.
  if (!storage.is_primitive() || storage.as_ptype() != expected)
    return TarnelError::other(
        fmt::format("Date storage dtype for {} must be {}", time_unit_display(unit), ptype_name(expected)));
  return {};
}

TarnelResult<TimeUnit> Date::deserialize_metadata(std::span<const uint8_t> metadata) {
  // The check must come before the read of the first byte. Later bytes are not looked at, and
  // serialize_metadata writes just the one.
  if (metadata.empty()) return TarnelError::other("Date metadata must not be empty");
  return time_unit_try_from_u8(metadata[0]);
}

TarnelResult<ExtDTypeRef> Date::deserialize(std::span<const uint8_t> metadata, DType storage) {
  TN_ASSIGN_OR_RETURN(TimeUnit unit, deserialize_metadata(metadata));
  TN_TRY(validate_storage(unit, storage));
  return ExtDTypeRef(DateDType::make(std::move(storage), unit));
}

TarnelResult<DateValue> Date::unpack_value(TimeUnit unit, const ScalarValue& value) {
  if (!value.is_primitive()) return TarnelError::other("ScalarValue is not a Primitive");
  switch (unit) {
    case TimeUnit::Days: {
      TN_ASSIGN_OR_RETURN(int32_t days, value.as_primitive().cast_i32());
      return DateValue(DateDays{days});
    }
    case TimeUnit::Milliseconds: {
      TN_ASSIGN_OR_RETURN(int64_t millis, value.as_primitive().cast_i64());
      return DateValue(DateMilliseconds{millis});
    }
    // storage_ptype fails for exactly the units that reach this case, so its error can be taken
    // without a check and the message stays the same.
    default: return storage_ptype(unit).take_error();
  }
}

void Date::fmt_metadata(TimeUnit unit, std::string& out) { out += time_unit_display(unit); }
void Date::hash_metadata(TimeUnit unit, Hasher& h) { h.write_u8(time_unit_code(unit)); }
TarnelResult<std::vector<uint8_t>> Date::serialize_metadata(TimeUnit unit) {
  return std::vector<uint8_t>{time_unit_code(unit)};
}

TarnelResult<void> Date::validate_value(const DateDType& self, const ScalarValue& value) {
  // Checks the kind and width of the value, not the calendar range, so a date that fmt_value
  // cannot write may still pass.
  TN_TRY(unpack_value(self.metadata(), value));
  return {};
}

void Date::fmt_value(const DateDType& self, const ScalarValue& value, std::string& out) {
  TarnelResult<DateValue> unpacked = unpack_value(self.metadata(), value);
  if (!unpacked) return fmt_unpack_error(value, self.id(), out);
  // A millisecond date shows the day that contains it.
  const int64_t days = std::holds_alternative<DateDays>(*unpacked)
                           ? std::get<DateDays>(*unpacked).days
                           : floor_div(std::get<DateMilliseconds>(*unpacked).millis, kMillisPerDay);
  // fmt_civil_date requires a day in this range, and a stored count can lie far outside it.
  if (days < kMinDays || days > kMaxDays) return fmt_unpack_error(value, self.id(), out);
  fmt_civil_date(days, out);
}

bool Date::can_coerce_from(const DateDType& self, const DType& other) {
  const DateDType* o = as_kind<Date>(other);
  // Days has the highest unit code, so a millisecond date accepts a day date but not the reverse.
  // Nullable values are refused by non-nullable storage.
  return o != nullptr && time_unit_code(o->metadata()) >= time_unit_code(self.metadata()) &&
         nullability_admits(self.storage_dtype(), o->storage_dtype());
}

std::optional<DType> Date::least_supertype(const DateDType& self, const DType& other) {
  const DateDType* o = as_kind<Date>(other);
  if (o == nullptr) return std::nullopt;
  const Nullability n = self.storage_dtype().nullability() | o->storage_dtype().nullability();
  // Both units come from existing date types, so the finer one is a unit that dtype accepts: days
  // with milliseconds gives milliseconds.
  return tarnel_expect(dtype(finer_time_unit(self.metadata(), o->metadata()), n), "failed to create date dtype");
}

}  // namespace tarnel
