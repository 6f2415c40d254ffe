// Validation and display of stored values of the date, time and timestamp
// extension types.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tarnel/array/dtype/temporal/date.hpp"
#include "tarnel/array/dtype/temporal/time.hpp"
#include "tarnel/array/dtype/temporal/timestamp.hpp"
#include "tarnel/array/scalar/scalar_value.hpp"
#include "tarnel/testing/dtypes.hpp"

namespace tarnel {
namespace {

using test::N;

using U = TimeUnit;

// The types hold their zone through a shared pointer; a null pointer stands for a type without a
// zone.
std::shared_ptr<const std::string> tz(const char* name) { return std::make_shared<const std::string>(name); }
// The width of the argument picks the stored primitive type, and the tests depend on it: an i64
// handed to a type stored as i32 has to go through a checked cast.
ScalarValue i64(int64_t v) { return ScalarValue::primitive(PValue(v)); }
ScalarValue i32(int32_t v) { return ScalarValue::primitive(PValue(v)); }

// One stored value under one type, with both results expected from it. The display is checked in
// failing cases too, since a refused value must still print something.
struct Case {
  DType dtype;
  ScalarValue value;
  std::string validation;  // "ok" or the error
  std::string display;
};

// Runs validation and display separately on the same value, because neither result settles the
// other. A date far beyond the calendar is valid yet prints an error text, while a time of 86400 s
// is invalid yet prints as 00:00:00.
void check(const Case& c) {
  const ExtDTypeRef& ext = c.dtype.as_extension();
  SCOPED_TRACE(c.dtype.to_string() + " " + c.value.to_string());
  const TarnelResult<void> r = ext->validate_value(c.value);
  EXPECT_EQ(r.ok() ? "ok" : r.error().to_string(), c.validation);
  std::string shown;
  ext->fmt_value(c.value, shown);
  EXPECT_EQ(shown, c.display);
}

// Day counts run from 1970-01-01: 19723 is 54 years of 365 days plus 13 leap days, which gives
// 2024-01-01. Milliseconds are rounded down to a day, so two days plus 5 ms shows 1970-01-03, and
// -1 ms shows 1969-12-31 where rounding toward zero would give 1970-01-01. A value of 2^40 does
// not fit the i32 that holds days, so the cast fails before any date is formed.
TEST(TemporalValue, Dates) {
  const DType days = *Date::dtype(U::Days, N);
  const DType ms = *Date::dtype(U::Milliseconds, N);
  const Case cases[] = {
      {days, i32(0), "ok", "1970-01-01"},
      {days, i32(19723), "ok", "2024-01-01"},
      {days, i32(-1), "ok", "1969-12-31"},
      {ms, i64(86'400'000 * 2 + 5), "ok", "1970-01-03"},
      {ms, i64(-1), "ok", "1969-12-31"},
      // Beyond the displayed calendar: accepted, shown as not unpackable.
      {days, i32(std::numeric_limits<int32_t>::max()), "ok",
       "<error unpacking native storage value 2147483647i32 for extension type tarnel.date>"},
      {days, i64(int64_t{1} << 40), "Other error: Cannot cast 1099511627776i64 to i32",
       "<error unpacking native storage value 1099511627776i64 for extension type tarnel.date>"},
      {days, ScalarValue::utf8(*BufferString::try_from_slice(std::string_view("x"))), "Other error: ScalarValue is not a Primitive",
       "<error unpacking native storage value \"x\" for extension type tarnel.date>"},
  };
  for (const Case& c : cases) check(c);
}

// A stored time must lie within one day; one outside it is still shown, as
// the time of day it reaches around midnight.
TEST(TemporalValue, TimesMustLieWithinOneDay) {
  // The seconds and milliseconds types hold 32-bit values, the two finer ones 64-bit. That is why
  // 3000000000 ms is refused for its width, before the one-day rule, and cannot be shown as a
  // time.
  const DType s = *Time::dtype(U::Seconds, N);
  const DType ms = *Time::dtype(U::Milliseconds, N);
  const DType us = *Time::dtype(U::Microseconds, N);
  const DType ns = *Time::dtype(U::Nanoseconds, N);
  // The display wraps modulo one day: 86400 s becomes 0, and -1 s becomes 86399 s, or 23:59:59.
  // The smallest i64 in nanoseconds is about -9223372036.855 s; adding 106752 whole days
  // (9223372800 s) leaves 763.145224192 s, or 00:12:43.145224192. Trailing zeros of a fraction are
  // dropped, so 500 ms prints as .5.
  const Case cases[] = {
      {s, i32(0), "ok", "00:00:00"},
      {s, i32(86'399), "ok", "23:59:59"},
      {s, i32(86'400), "Other error: Invalid time scalar: 86400 s is not within one day (0 to 86400 exclusive)",
       "00:00:00"},
      {s, i32(-1), "Other error: Invalid time scalar: -1 s is not within one day (0 to 86400 exclusive)",
       "23:59:59"},
      {ms, i64(3'000'000'000), "Other error: Time milliseconds value out of i32 range: 3000000000",
       "<error unpacking native storage value 3000000000i64 for extension type tarnel.time>"},
      {ms, i32(45'296'500), "ok", "12:34:56.5"},
      {us, i64(45'296'000'120), "ok", "12:34:56.00012"},
      {ns, i64(1), "ok", "00:00:00.000000001"},
      {ns, i64(std::numeric_limits<int64_t>::min()),
       "Other error: Invalid time scalar: -9223372036854775808 ns is not within one day (0 to 86400000000000 "
       "exclusive)",
       "00:12:43.145224192"},
  };
  for (const Case& c : cases) check(c);
}

// A type without a zone prints in UTC with a Z, and one with a zone prints local time, offset and
// the zone name in brackets. The offset belongs to the instant and not to the zone alone: Berlin
// shows +01:00 for the November value and +02:00 for the July one.
TEST(TemporalValue, Timestamps) {
  const DType utc_less = Timestamp::dtype(U::Milliseconds, nullptr, N);
  const DType berlin = Timestamp::dtype(U::Seconds, tz("Europe/Berlin"), N);
  const DType ns = Timestamp::dtype(U::Nanoseconds, tz("UTC"), N);
  // The type itself can be built with a unit that timestamps do not support, and likewise with an
  // unknown zone name below. Both are reported only once a value is validated, and the display
  // then falls back to the error text.
  const DType days = Timestamp::dtype(U::Days, nullptr, N);
  const DType unknown = Timestamp::dtype(U::Seconds, tz("Mars/Olympus_Mons"), N);
  const Case cases[] = {
      {utc_less, i64(0), "ok", "1970-01-01T00:00:00Z"},
      {utc_less, i64(-1), "ok", "1969-12-31T23:59:59.999Z"},
      {utc_less, i64(1'700'000'000'123), "ok", "2023-11-14T22:13:20.123Z"},
      {berlin, i64(1'700'000'000), "ok", "2023-11-14T23:13:20+01:00[Europe/Berlin]"},
      {berlin, i64(1'690'000'000), "ok", "2023-07-22T06:26:40+02:00[Europe/Berlin]"},
      {ns, i64(1), "ok", "1970-01-01T00:00:00.000000001+00:00[UTC]"},
      {days, i64(1), "Other error: Timestamp does not support Days time unit",
       "<error unpacking native storage value 1i64 for extension type tarnel.timestamp>"},
      {utc_less, i64(std::numeric_limits<int64_t>::max()),
       "Other error: Invalid timestamp scalar: 9223372036854775807 ms exceeds the supported duration",
       "<error unpacking native storage value 9223372036854775807i64 for extension type tarnel.timestamp>"},
      {unknown, i64(0), "Other error: Invalid timezone for timestamp scalar: Mars/Olympus_Mons not found in timezone "
                        "database",
       "<error unpacking native storage value 0i64 for extension type tarnel.timestamp>"},
  };
  for (const Case& c : cases) check(c);
}

// The unit decides which date type comes out, and std::get throws if the result holds the other
// one, so these lines check the chosen type as well as the number. A time keeps its unit beside
// the value.
TEST(TemporalValue, TypedUnpacking) {
  EXPECT_EQ(std::get<DateDays>(*Date::unpack_value(U::Days, i32(-5))).days, -5);
  EXPECT_EQ(std::get<DateMilliseconds>(*Date::unpack_value(U::Milliseconds, i64(7))).millis, 7);
  EXPECT_EQ(*Time::unpack_value(U::Microseconds, i64(12)), (TimeValue{U::Microseconds, 12}));
}

}  // namespace
}  // namespace tarnel
