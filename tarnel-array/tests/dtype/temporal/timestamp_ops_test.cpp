// The timestamp type's metadata bytes, storage rule, conversion of stored
// values into date-times, coercion and supertypes.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarnel/array/dtype/temporal/temporal_metadata.hpp"
#include "tarnel/array/dtype/temporal/timestamp.hpp"
#include "tarnel/array/scalar/scalar_value.hpp"
#include "tarnel/testing/dtypes.hpp"

namespace tarnel {
namespace {

using test::N;
using test::Y;

using U = TimeUnit;

// Each call makes a new string object, so two zones of the same name have different addresses. The
// equality and coercion checks at the end of the file rely on that.
std::shared_ptr<const std::string> tz(const char* name) { return std::make_shared<const std::string>(name); }

// The layout is one unit byte, the zone length as a little-endian u16, then the zone's bytes
// without a terminator. For UTC in microseconds that is 01, then 03 00, then 55 54 43. A missing
// zone is written as length zero.
TEST(TimestampOptions, MetadataBytes) {
  EXPECT_EQ(*TimestampOptions::serialize({U::Microseconds, tz("UTC")}),
            (std::vector<uint8_t>{0x01, 0x03, 0x00, 0x55, 0x54, 0x43}));
  EXPECT_EQ(*TimestampOptions::serialize({U::Microseconds, nullptr}), (std::vector<uint8_t>{0x01, 0x00, 0x00}));
  // One byte more than a u16 length can state must fail rather than wrap to zero, which would read
  // back as no zone. The temporary string lives until the end of the full expression, so its
  // pointer is still valid when tz copies from it.
  EXPECT_EQ(TimestampOptions::serialize({U::Seconds, tz(std::string(65536, 'z').c_str())}).error().to_string(),
            "Other error: tz did not fit in u16: 65536 bytes exceed 65535");

  struct Case {
    std::vector<uint8_t> bytes;
    std::string expected;  // the options' debug form, or the error
  };
  // Bytes after the declared length are ignored, as the trailing FF shows, but a length that runs
  // past the end is an error: 5 declared with 3 left. Length zero reads back as no zone. The three
  // header bytes are required even then, and the zone must be valid UTF-8, which cannot start with
  // the continuation byte 80.
  const Case cases[] = {
      {{0x01, 0x03, 0x00, 0x55, 0x54, 0x43}, "TimestampOptions { unit: Microseconds, tz: Some(\"UTC\") }"},
      {{0x03, 0x00, 0x00, 0xFF}, "TimestampOptions { unit: Seconds, tz: None }"},
      {{0x00, 0x00, 0x00}, "TimestampOptions { unit: Nanoseconds, tz: None }"},
      {{0x01, 0x05, 0x00, 0x55, 0x54, 0x43},
       "Other error: Timestamp metadata is truncated: declared timezone length 5 but only 3 bytes available"},
      {{0x07, 0x00, 0x00}, "Other error: invalid time unit: 7u8"},
      {{0x01, 0x00}, "Other error: Timestamp metadata must have at least 3 bytes, got 2"},
      {{0x01, 0x01, 0x00, 0x80}, "Other error: timezone is not valid utf8 string: invalid utf-8 sequence from index 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    TarnelResult<TimestampOptions> r = TimestampOptions::deserialize(c.bytes);
    EXPECT_EQ(r.ok() ? to_debug_string(*r) : r.error().to_string(), c.expected);
  }
}

// The nullability of the storage is free, while its width and signedness are not: u64 is refused
// just as i32 is.
TEST(Timestamp, StorageMustBeI64) {
  EXPECT_TRUE(Timestamp::check_storage_dtype(DType::primitive(PType::I64, Y)).ok());
  EXPECT_TRUE(Timestamp::check_storage_dtype(DType::primitive(PType::I64, N)).ok());
  for (const DType& bad : {DType::primitive(PType::U64, N), DType::primitive(PType::I32, N), DType::utf8(N)}) {
    EXPECT_EQ(Timestamp::check_storage_dtype(bad).error().to_string(),
              "Other error: Timestamp storage dtype must be i64");
  }
}

// Two limits apply in turn. The stored number must first fit the supported duration, 631107417600
// s either way, and the instant must then lie in the narrower displayable range. So 631107417600 s
// passes the first and fails the second, while one second more already fails the first and gets
// the other message. In nanoseconds the duration limit is out of reach, yet the smallest i64 is
// still refused, although its neighbour is accepted.
TEST(TemporalMetadata, ToDatetimeBounds) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // The upper end includes the whole last second, so 999 ms after 253402207200 s is still
  // accepted.
  const std::string instant = "lies outside -9999-01-02T01:59:59Z to 9999-12-30T22:00:00.999999999Z";
  struct Case {
    U unit;
    int64_t value;
    std::string expected;  // "ok" or the error
  };
  const Case cases[] = {
      {U::Seconds, 253'402'207'200, "ok"},
      {U::Seconds, 253'402'207'201, "Other error: Invalid timestamp scalar: 253402207201 s " + instant},
      {U::Milliseconds, 253'402'207'200'999, "ok"},
      {U::Seconds, -377'705'023'201, "ok"},
      {U::Seconds, -377'705'023'202, "Other error: Invalid timestamp scalar: -377705023202 s " + instant},
      // A fraction before the first second.
      {U::Milliseconds, -377'705'023'201'001, "Other error: Invalid timestamp scalar: -377705023201001 ms " + instant},
      {U::Seconds, 631'107'417'600, "Other error: Invalid timestamp scalar: 631107417600 s " + instant},
      {U::Seconds, 631'107'417'601,
       "Other error: Invalid timestamp scalar: 631107417601 s exceeds the supported duration"},
      {U::Microseconds, -631'107'417'600'000'001,
       "Other error: Invalid timestamp scalar: -631107417600000001 \u00b5s exceeds the supported duration"},
      {U::Nanoseconds, kMax, "ok"},
      {U::Nanoseconds, kMin + 1, "ok"},
      {U::Nanoseconds, kMin, "Other error: Invalid timestamp scalar: -9223372036854775808 ns exceeds the supported duration"},
      {U::Seconds, kMin, "Other error: Invalid timestamp scalar: -9223372036854775808 s exceeds the supported duration"},
      {U::Days, 0, "Other error: Timestamp does not support Days time unit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value));
    // No zone is given, so an error here can come only from the unit or the range.
    auto r = TemporalMetadata::to_datetime({c.unit, nullptr}, ScalarValue::primitive(PValue(c.value)));
    EXPECT_EQ(r.ok() ? "ok" : r.error().to_string(), c.expected);
  }
}

// The instant is split into whole seconds rounded down and a fraction that is never negative:
// -1500 ms becomes -2 s plus 500000000 ns, not -1 s minus half a second. The stored value and unit
// are kept unchanged beside the split, and the offset is in seconds east of UTC, 3600 for Berlin
// at that instant.
TEST(TemporalMetadata, ToDatetimePlacesTheInstantInItsZone) {
  const TimestampOptions berlin{U::Milliseconds, tz("Europe/Berlin")};
  auto dt = TemporalMetadata::to_datetime(berlin, ScalarValue::primitive(PValue(int64_t{-1'500})));
  ASSERT_TRUE(dt.ok()) << dt.error().to_string();
  EXPECT_EQ(dt->unit, U::Milliseconds);
  EXPECT_EQ(dt->value, -1'500);
  EXPECT_EQ(dt->seconds, -2);
  EXPECT_EQ(dt->nanos, 500'000'000u);
  EXPECT_EQ(dt->offset, 3'600);
  // This compares pointers: the date-time shares the zone string of the options.
  EXPECT_EQ(dt->tz, berlin.tz);

  // Zero seconds is a valid value, so the zone lookup is the step that must fail.
  const std::string reason = TemporalMetadata::to_datetime({U::Seconds, tz("Nowhere/Atlantis")},
                                                           ScalarValue::primitive(PValue(int64_t{0})))
                                 .error()
                                 .to_string();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // text after the prefix is left open.
  EXPECT_EQ(reason.rfind("Other error: Invalid timezone for timestamp scalar: ", 0), 0u) << reason;
  // A value the unit refuses fails before the zone is looked up.
  EXPECT_EQ(TemporalMetadata::to_datetime({U::Days, tz("Nowhere/Atlantis")}, ScalarValue::primitive(PValue(int64_t{0})))
                .error()
                .to_string(),
            "Other error: Timestamp does not support Days time unit");
}

// The common type takes the finer unit and is nullable if either side is, whichever side is asked.
// Timestamps with different zones have no common type, nor does a timestamp with its bare i64
// storage.
TEST(Timestamp, CoercionAndSupertype) {
  const DType ms_n = Timestamp::dtype(U::Milliseconds, tz("UTC"), N);
  const DType us_y = Timestamp::dtype(U::Microseconds, tz("UTC"), Y);
  EXPECT_EQ(ms_n.least_supertype(us_y), Timestamp::dtype(U::Microseconds, tz("UTC"), Y));
  EXPECT_EQ(us_y.least_supertype(ms_n), Timestamp::dtype(U::Microseconds, tz("UTC"), Y));
  EXPECT_EQ(ms_n.least_supertype(Timestamp::dtype(U::Microseconds, tz("Asia/Tokyo"), Y)), std::nullopt);
  EXPECT_EQ(ms_n.least_supertype(DType::primitive(PType::I64, N)), std::nullopt);
  // Equal zone bytes, not equal zone objects.
  EXPECT_TRUE(us_y.as_extension()->can_coerce_from(ms_n));
  // Coercion goes one way only. Milliseconds fit into nullable microseconds, but the reverse would
  // have to drop both precision and nulls.
  EXPECT_FALSE(ms_n.as_extension()->can_coerce_from(us_y));
  EXPECT_FALSE(ms_n.as_extension()->can_coerce_from(DType::primitive(PType::I64, N)));
}

}  // namespace
}  // namespace tarnel
