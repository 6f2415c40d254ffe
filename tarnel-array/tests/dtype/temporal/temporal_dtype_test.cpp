// Storage rules, metadata bytes and type-level rules (coercion, supertypes,
// nullability) of the date, time and timestamp extension types.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarnel/array/dtype/serde/dtype_session.hpp"
#include "tarnel/array/dtype/temporal/date.hpp"
#include "tarnel/array/dtype/temporal/time.hpp"
#include "tarnel/array/dtype/temporal/timestamp.hpp"
#include "tarnel/testing/dtypes.hpp"

namespace tarnel {
namespace {

using test::N;
using test::Y;
using test::prim;

using U = TimeUnit;

// Allocates a new string on each call, so two types built with the same zone hold different
// pointers. A type without a zone takes nullptr instead.
std::shared_ptr<const std::string> tz(const char* name) { return std::make_shared<const std::string>(name); }

// Drops the value on success, so it serves where the error text is what matters.
template <class T>
std::string error_of(const TarnelResult<T>& r) {
  return r.ok() ? "ok" : r.error().to_string();
}

// Storage follows the range of the unit. A day has 86,400,000 milliseconds, which fits an i32,
// while its 86,400,000,000 microseconds need an i64. Dates refuse units finer than a day except
// milliseconds, and times refuse days.
TEST(TemporalDType, ConstructorsChooseStorageOrRefuseUnit) {
  struct Case {
    const char* kind;
    U unit;
    std::string expected;  // storage display or error
  };
  const Case cases[] = {
      {"date", U::Days, "i32?"},
      {"date", U::Milliseconds, "i64?"},
      {"date", U::Seconds, "Other error: Date type does not support time unit s"},
      {"date", U::Microseconds, "Other error: Date type does not support time unit \u00b5s"},
      {"time", U::Seconds, "i32?"},
      {"time", U::Milliseconds, "i32?"},
      {"time", U::Microseconds, "i64?"},
      {"time", U::Nanoseconds, "i64?"},
      {"time", U::Days, "Other error: Time type does not support time unit days"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::string(time_unit_display(c.unit)));
    // Compares as std::string, because comparing kind with a literal directly would compare
    // pointers.
    TarnelResult<DType> r = std::string(c.kind) == "date" ? Date::dtype(c.unit, Y) : Time::dtype(c.unit, Y);
    EXPECT_EQ(r.ok() ? r->as_extension()->storage_dtype().to_string() : r.error().to_string(), c.expected);
  }
  // Unlike dates and times, a timestamp accepts days and returns a plain type rather than a
  // result; its storage is i64 whatever the unit.
  const DType ts = Timestamp::dtype(U::Days, tz("Europe/Berlin"), N);
  const TimestampDType* t = TimestampDType::downcast(*ts.as_extension());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->storage_dtype(), prim(PType::I64));
  EXPECT_EQ(t->metadata().unit, U::Days);
  EXPECT_EQ(*t->metadata().tz, "Europe/Berlin");
  EXPECT_EQ(ts.to_string(), "tarnel.timestamp[days, tz=Europe/Berlin](i64)");
}

// The first metadata byte is the unit code: 0 ns, 1 µs, 2 ms, 3 s, 4 days. The unit is checked
// before the storage, so a date in seconds is refused for its unit. Bytes past the needed ones are
// ignored: {4, 9} is a date in days, and a zone length of 0 gives no zone even if text follows.
// With length 4 and five bytes in all, 2 remain after the header, hence the truncation error.
// Nullability comes from the storage type.
TEST(TemporalDType, PluginsRebuildFromMetadataAndStorage) {
  struct Case {
    ExtDTypePluginRef plugin;
    std::vector<uint8_t> metadata;
    DType storage;
    std::string expected;  // the rebuilt type's display, or the error
  };
  const auto date = ext_dtype_plugin<Date>();
  const auto time = ext_dtype_plugin<Time>();
  const auto ts = ext_dtype_plugin<Timestamp>();
  const Case cases[] = {
      {date, {4, 9}, prim(PType::I32), "tarnel.date[days](i32)"},
      {date, {}, prim(PType::I32), "Other error: Date metadata must not be empty"},
      {date, {5}, prim(PType::I32), "Other error: invalid time unit: 5u8"},
      {date, {2}, prim(PType::I32), "Other error: Date storage dtype for ms must be i64"},
      {date, {3}, prim(PType::I64), "Other error: Date type does not support time unit s"},
      {time, {}, prim(PType::I32), "Other error: Time metadata must not be empty"},
      {time, {7}, prim(PType::I32), "Other error: invalid time unit: 7u8"},
      {time, {2}, prim(PType::I64), "Other error: Time storage dtype for ms must be i32"},
      {time, {0}, DType::utf8(N), "Other error: Time storage dtype for ns must be i64"},
      {time, {1}, prim(PType::I64, Y), "tarnel.time[\u00b5s](i64?)"},
      {ts, {0, 0, 0}, prim(PType::I64), "tarnel.timestamp[ns](i64)"},
      {ts, {1, 0, 0, 'x', 'y'}, prim(PType::I64), "tarnel.timestamp[\u00b5s](i64)"},
      {ts, {1, 3, 0, 'U', 'T', 'C', 'z'}, prim(PType::I64), "tarnel.timestamp[\u00b5s, tz=UTC](i64)"},
      {ts, {4, 0, 0}, prim(PType::I64), "tarnel.timestamp[days](i64)"},
      {ts, {1, 0}, prim(PType::I64), "Other error: Timestamp metadata must have at least 3 bytes, got 2"},
      {ts, {9, 0, 0}, prim(PType::I64), "Other error: invalid time unit: 9u8"},
      {ts, {1, 4, 0, 'a', 'b'}, prim(PType::I64),
       "Other error: Timestamp metadata is truncated: declared timezone length 4 but only 2 bytes available"},
      {ts, {1, 1, 0, 0xFF}, prim(PType::I64),
       "Other error: timezone is not valid utf8 string: invalid utf-8 sequence from index 0"},
      {ts, {1, 0, 0}, prim(PType::I32), "Other error: Timestamp storage dtype must be i64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    TarnelResult<ExtDTypeRef> r = c.plugin.deserialize(c.metadata, c.storage);
    EXPECT_EQ(r.ok() ? DType::extension(*r).to_string() : r.error().to_string(), c.expected);
  }
}

TEST(TemporalDType, MetadataBytesRoundTrip) {
  const DType types[] = {
      *Date::dtype(U::Days, N), *Date::dtype(U::Milliseconds, Y), *Time::dtype(U::Nanoseconds, N),
      Timestamp::dtype(U::Microseconds, nullptr, Y), Timestamp::dtype(U::Seconds, tz("America/New_York"), N),
  };
  const TarnelSession session = TarnelSession::empty();
  // The session was created empty; the default DTypeSession inserted here brings the built-in
  // kinds, which the unchecked find in the loop relies on.
  const auto dtypes = session.get_or_insert_default<DTypeSession>();
  for (const DType& t : types) {
    SCOPED_TRACE(t.to_string());
    const ExtDTypeRef& ext = t.as_extension();
    TarnelResult<std::vector<uint8_t>> bytes = ext->serialize_metadata();
    ASSERT_TRUE(bytes.ok());
    // The storage type has to be passed beside the bytes, because the metadata records neither the
    // storage nor its nullability.
    TarnelResult<ExtDTypeRef> back = dtypes->registry.find(ext->id())->deserialize(*bytes, ext->storage_dtype());
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(DType::extension(*back), t);
  }
  // Without a zone the length is still written as two zero bytes, which meets the reader's minimum
  // of three bytes.
  EXPECT_EQ(*Timestamp::dtype(U::Milliseconds, nullptr, N).as_extension()->serialize_metadata(),
            (std::vector<uint8_t>{2, 0, 0}));
  EXPECT_EQ(*Timestamp::dtype(U::Seconds, tz("UTC"), N).as_extension()->serialize_metadata(),
            (std::vector<uint8_t>{3, 3, 0, 'U', 'T', 'C'}));
  // The length field has 16 bits, so 70000 exceeds the largest value it can hold. The type itself
  // can be built; it fails when its metadata is written.
  const std::string long_zone(70000, 'a');
  EXPECT_EQ(error_of(Timestamp::dtype(U::Seconds, tz(long_zone.c_str()), N).as_extension()->serialize_metadata()),
            "Other error: tz did not fit in u16: 70000 bytes exceed 65535");
}

// Zones must be compared by text, since each tz call makes a separate string. Equal types must
// also hash alike, or a hash container could miss a type it holds.
TEST(TemporalDType, EqualityAndHashFollowUnitAndZone) {
  EXPECT_EQ(Timestamp::dtype(U::Seconds, tz("UTC"), N), Timestamp::dtype(U::Seconds, tz("UTC"), N));
  EXPECT_NE(Timestamp::dtype(U::Seconds, tz("UTC"), N), Timestamp::dtype(U::Seconds, nullptr, N));
  EXPECT_NE(Timestamp::dtype(U::Seconds, nullptr, N), Timestamp::dtype(U::Milliseconds, nullptr, N));
  EXPECT_NE(*Date::dtype(U::Milliseconds, N), *Time::dtype(U::Nanoseconds, N));
  EXPECT_EQ(DTypeHash{}(Timestamp::dtype(U::Seconds, tz("UTC"), N)),
            DTypeHash{}(Timestamp::dtype(U::Seconds, tz("UTC"), N)));
}

// Nullability of an extension type is that of its storage, so the change shows as i64? in the
// display. The call returns a new type and leaves t as it was, which the trip back to N confirms.
TEST(TemporalDType, WithNullabilityKeepsKindAndMetadata) {
  const DType t = Timestamp::dtype(U::Seconds, tz("UTC"), N);
  const DType n = t.with_nullability(Y);
  EXPECT_TRUE(n.is_nullable());
  EXPECT_EQ(n.to_string(), "tarnel.timestamp[s, tz=UTC](i64?)");
  EXPECT_EQ(n.with_nullability(N), t);
  EXPECT_EQ(Date::dtype(U::Days, N)->with_nullability(Y), *Date::dtype(U::Days, Y));
}

// The receiving type is self. A finer unit can take a coarser one, as seconds convert exactly to
// nanoseconds but not the reverse. Kind and zone must match, and a nullable source needs a
// nullable target: a millisecond date refuses days? for that reason alone. Matching storage is not
// enough, so date[days] refuses a plain i32.
TEST(TemporalDType, CoercionAcceptsCoarserUnitsThatFitTheNullability) {
  struct Case {
    DType self, other;
    bool coerces;
  };
  const Case cases[] = {
      {Timestamp::dtype(U::Nanoseconds, nullptr, N), Timestamp::dtype(U::Seconds, nullptr, N), true},
      {Timestamp::dtype(U::Nanoseconds, nullptr, N), Timestamp::dtype(U::Seconds, nullptr, Y), false},
      {Timestamp::dtype(U::Nanoseconds, tz("UTC"), N), Timestamp::dtype(U::Seconds, tz("Asia/Tokyo"), N), false},
      {Timestamp::dtype(U::Seconds, nullptr, Y), Timestamp::dtype(U::Nanoseconds, nullptr, N), false},
      {*Time::dtype(U::Nanoseconds, Y), *Time::dtype(U::Seconds, N), true},
      {*Time::dtype(U::Seconds, Y), *Time::dtype(U::Nanoseconds, N), false},
      {*Date::dtype(U::Milliseconds, N), *Date::dtype(U::Days, Y), false},
      {*Date::dtype(U::Milliseconds, Y), *Date::dtype(U::Days, N), true},
      {*Date::dtype(U::Milliseconds, Y), *Time::dtype(U::Milliseconds, N), false},
      {*Date::dtype(U::Days, Y), prim(PType::I32), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.self.to_string() + " <- " + c.other.to_string());
    EXPECT_EQ(c.self.as_extension()->can_coerce_from(c.other), c.coerces);
  }
}

// Combines the parts separately: days? with ms gives ms?, the unit from one side and the
// nullability from the other, in either order of the operands. Unlike coercion, neither input
// needs to be able to hold the other.
TEST(TemporalDType, LeastSupertypeTakesFinerUnitAndEitherNullability) {
  EXPECT_EQ(Date::dtype(U::Days, Y)->least_supertype(*Date::dtype(U::Milliseconds, N)),
            *Date::dtype(U::Milliseconds, Y));
  EXPECT_EQ(Date::dtype(U::Milliseconds, N)->least_supertype(*Date::dtype(U::Days, Y)),
            *Date::dtype(U::Milliseconds, Y));
  EXPECT_EQ(Time::dtype(U::Seconds, N)->least_supertype(*Time::dtype(U::Microseconds, N)),
            *Time::dtype(U::Microseconds, N));
  EXPECT_EQ(Timestamp::dtype(U::Seconds, tz("UTC"), N).least_supertype(Timestamp::dtype(U::Nanoseconds, tz("UTC"), Y)),
            Timestamp::dtype(U::Nanoseconds, tz("UTC"), Y));
  // A missing zone is not treated as UTC, so these two have no common type even though unit and
  // nullability agree.
  EXPECT_EQ(Timestamp::dtype(U::Seconds, tz("UTC"), N).least_supertype(Timestamp::dtype(U::Seconds, nullptr, N)),
            std::nullopt);
  EXPECT_EQ(Date::dtype(U::Days, N)->least_supertype(*Time::dtype(U::Seconds, N)), std::nullopt);
}

// The debug form spells out unit names, unlike the short "µs" of the display form, and marks the
// zone as Some or None, so a null pointer must print without being dereferenced.
TEST(TemporalDType, DebugTextsOfMetadata) {
  EXPECT_EQ(to_debug_string(TimestampOptions{U::Microseconds, tz("UTC")}),
            "TimestampOptions { unit: Microseconds, tz: Some(\"UTC\") }");
  EXPECT_EQ(to_debug_string(TimestampOptions{U::Days, nullptr}), "TimestampOptions { unit: Days, tz: None }");
}

}  // namespace
}  // namespace tarnel
