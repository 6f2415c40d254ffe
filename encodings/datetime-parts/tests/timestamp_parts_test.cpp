// The split of one value and of a column, decoding to timestamps and single
// values read from the parts.
#include <gtest/gtest.h>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/validity/validity.hpp>

#include "datetime_parts_test_env.hpp"

namespace tarnel::datetime_parts {
namespace {

using namespace testing;

// Follows timestamps through splitting, narrowing, decoding and single-row reads. split_timestamp
// and combine_timestamp are checked as inverses on single values, split_temporal does the same
// split for a column, and encode then stores each part in a smaller integer type. Decoding widens
// the parts to 64 bits and sums them with wrapping, while scalar_at reads one row and refuses some
// values that the decode accepts. Nulls live on the days part alone, so seconds and subseconds
// hold ordinary numbers even in null rows.
constexpr Nullability kNN = Nullability::NonNullable;
constexpr Nullability kN = Nullability::Nullable;

// Each part takes the sign of the value or is zero. For -90,061,001 ms, one day back leaves
// -3,661,001, which gives -3,661 seconds and -1 ms. Rounding down instead would give day -2 and a
// positive time of day.
TEST(TimestampParts, SplitTruncatesTowardZeroAndCombinesBack) {
  const struct {
    int64_t value;
    TimeUnit unit;
    TimestampParts parts;
  } cases[] = {
      {-1, TimeUnit::Milliseconds, {0, 0, -1}},
      {86'400'000, TimeUnit::Milliseconds, {1, 0, 0}},
      {86'399'999, TimeUnit::Milliseconds, {0, 86'399, 999}},
      {-86'400'000, TimeUnit::Milliseconds, {-1, 0, 0}},
      {-90'061'001, TimeUnit::Milliseconds, {-1, -3'661, -1}},
      {1'700'000'000'123'456'789, TimeUnit::Nanoseconds, {19'675, 80'000, 123'456'789}},
      {INT64_MIN, TimeUnit::Nanoseconds, {-106'751, -85'636, -854'775'808}},
      {INT64_MAX, TimeUnit::Nanoseconds, {106'751, 85'636, 854'775'807}},
      {1'700'000'123, TimeUnit::Seconds, {19'675, 80'123, 0}},
      {-1'000'001, TimeUnit::Microseconds, {0, -1, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const TarnelResult<TimestampParts> parts = split_timestamp(c.value, c.unit);
    ASSERT_TRUE(parts.ok());
    EXPECT_EQ(*parts, c.parts);
    // Combining must return the exact input, including both ends of the i64 range in nanoseconds,
    // where the partial sums come close to overflowing.
    EXPECT_EQ(combine_timestamp(*parts, c.unit), c.value);
  }
  EXPECT_EQ(split_timestamp(5, TimeUnit::Days).error().to_string(), "Other error: Cannot handle day-level data");
  // Parts outside their usual ranges are summed as they are, wrapping.
  EXPECT_EQ(combine_timestamp({0, 86'400, 0}, TimeUnit::Seconds), 86'400);
  // 106,752 days in nanoseconds is just above the largest i64. The expected value is multiplied as
  // unsigned, where wrapping is defined, and then converted to its negative i64 reading.
  EXPECT_EQ(combine_timestamp({106'752, 0, 0}, TimeUnit::Nanoseconds),
            static_cast<int64_t>(uint64_t{106'752} * 86'400'000'000'000ULL));
}

TEST(TimestampParts, ColumnSplitKeepsNullsOnDays) {
  ExecutionCtx ctx(session());
  const ArrayRef column = timestamps({-1, std::nullopt, 86'400'001}, TimeUnit::Milliseconds);
  const TarnelResult<TemporalParts> parts = split_temporal(*ExtensionArray::from_array(column), ctx);
  ASSERT_TRUE(parts.ok());
  // Before narrowing, the parts are plain i64 columns, and days is the one that carries the
  // column's nullability.
  EXPECT_EQ(parts->days.dtype(), DType::primitive(PType::I64, kN));
  EXPECT_EQ(parts->seconds.dtype(), DType::primitive(PType::I64, kNN));
  EXPECT_EQ(rows_of(parts->days), (Values{0, std::nullopt, 1}));
  // The null row reads as 0 in subseconds. The first row keeps its -1 here, since its day and
  // second both truncate to 0.
  EXPECT_EQ(rows_of(parts->subseconds), (Values{-1, 0, 1}));

  // An empty column in days passes because there is no value to split. One value in the same unit
  // is enough to make the split fail.
  const ArrayRef days_unit = timestamps({}, TimeUnit::Days);
  EXPECT_TRUE(split_temporal(*ExtensionArray::from_array(days_unit), ctx).ok());
  const ArrayRef days_values = timestamps({1}, TimeUnit::Days);
  EXPECT_FALSE(split_temporal(*ExtensionArray::from_array(days_values), ctx).ok());
}

TEST(TimestampParts, EncodeNarrowsEachPart) {
  const ArrayRef encoded = encode({0, 1'700'000'000'123, 1'600'000'000'000}, TimeUnit::Milliseconds);
  const DateTimePartsArray view = *DateTimePartsArray::from_array(encoded);
  // The largest day is 19,675, too big for u8. The seconds reach 80,000, past the u16 limit of
  // 65,535, and the subseconds peak at 123, which fits u8.
  EXPECT_EQ(view.days().dtype().as_ptype(), PType::U16);
  EXPECT_EQ(view.seconds().dtype().as_ptype(), PType::U32);
  EXPECT_EQ(view.subseconds().dtype().as_ptype(), PType::U8);
  // One negative day makes the part signed, and -400 is below the i8 minimum of -128, so i16 is
  // the smallest type that fits.
  const ArrayRef before_epoch = encode({-1, -86'400'000 * 400LL}, TimeUnit::Milliseconds);
  EXPECT_EQ(DateTimePartsArray::from_array(before_epoch)->days().dtype().as_ptype(), PType::I16);
}

TEST(DateTimePartsDecode, RowsFromPartsOfEveryType) {
  const DType ms = timestamp_type(TimeUnit::Milliseconds);
  // The parts mix widths and signs, so a wrong extension shows in the sum. An all-ones u64 second
  // counts as -1 and, with a subsecond of 1 in a seconds column, gives 0. The constant parts add
  // -3,661,001 ms to days 0 and 2.
  const struct {
    const char* name;
    ArrayRef array;
    Values expected;
  } cases[] = {
      {"small parts", parts_array(ms, prim<int8_t>({1, -1, 0}), prim<int16_t>({1, -3'661, 0}), prim<int32_t>({1, -1, -1})),
       {86'401'001, -90'061'001, -1}},
      {"u64 days of 2^63 read by their bits",
       parts_array(timestamp_type(TimeUnit::Seconds), prim<uint64_t>({uint64_t{1} << 63}), prim<uint8_t>({0}), prim<uint8_t>({0})),
       {static_cast<int64_t>((uint64_t{1} << 63) * 86'400ULL)}},
      {"smallest i64", parts_array(timestamp_type(TimeUnit::Nanoseconds), prim<int32_t>({-106'751}),
                                   prim<int32_t>({-85'636}), prim<int64_t>({-854'775'808})),
       {INT64_MIN}},
      {"nulls of days", parts_array(timestamp_type(TimeUnit::Seconds, kN), nullable<uint16_t>({1, std::nullopt}),
                                    prim<uint32_t>({5, 7}), prim<uint8_t>({0, 0})),
       {86'405, std::nullopt}},
      {"empty", parts_array(ms, prim<uint8_t>({}), prim<uint8_t>({}), prim<uint8_t>({})), {}},
      // Parts every row shares are added without being decoded, widened alike.
      {"constant zero subseconds", parts_array(ms, prim<int16_t>({1, -1}), prim<uint32_t>({2, 86'399}),
                                               ConstantArray::make(Scalar::primitive(uint8_t{0}, kNN), 2)),
       {86'402'000, -1'000}},
      {"constant negative parts",
       parts_array(ms, prim<int8_t>({0, 2}), ConstantArray::make(Scalar::primitive(int16_t{-3'661}, kNN), 2),
                   ConstantArray::make(Scalar::primitive(int32_t{-1}, kNN), 2)),
       {-3'661'001, 172'800'000 - 3'661'001}},
      {"constant u64 seconds read by their bits",
       parts_array(timestamp_type(TimeUnit::Seconds), prim<uint8_t>({0}),
                   ConstantArray::make(Scalar::primitive(~uint64_t{0}, kNN), 1), prim<uint8_t>({1})),
       {0}},
  };
  ExecutionCtx ctx(session());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rows_of(c.array), c.expected);
    // Decoded a second time because rows_of strips timestamps down to their stored integers, which
    // would hide a wrong unit or nullability in the type.
    const ArrayRef decoded = tarnel_expect(Canonical::execute(c.array, ctx), "decodes").into_array();
    EXPECT_EQ(decoded.dtype(), c.array.dtype());
    // Single values agree with the decode (where the instant is one a scalar can hold).
    for (uint64_t i = 0; i < c.array.len(); ++i) {
      const TarnelResult<Scalar> s = c.array.scalar_at(i, ctx);
      // A failed read is skipped, not reported: the u64 day of 2^63 decodes by its bits but has no
      // i64 value, so scalar_at returns an error for it.
      if (s.ok()) {
        EXPECT_EQ(*s, *decoded.scalar_at(i, ctx));
      }
    }
  }
}

TEST(DateTimePartsDecode, LogicalTypeIsCheckedBeforeAnyRow) {
  ExecutionCtx ctx(session());
  // Building the array accepts these types, so the errors expected below must come from reading
  // it.
  const auto parts = [](const DType& dtype) {
    return parts_array(dtype, prim<uint8_t>({1}), prim<uint8_t>({1}), prim<uint8_t>({1}));
  };
  // Decoding and single reads check the type separately and word their errors differently, so each
  // case lists both texts.
  const struct {
    const char* name;
    DType dtype;
    const char* decode_error;
    const char* scalar_error;
  } cases[] = {
      {"not an extension", DType::primitive(PType::I64, kNN), "Compute error: expected dtype to be DType::Extension variant",
       "Other error: DateTimePartsArray must have extension dtype, found i64"},
      {"days unit", timestamp_type(TimeUnit::Days), "Invalid argument error: cannot decode into TimeUnit::D",
       "Other error: Cannot handle day-level data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef array = parts(c.dtype);
    const TarnelResult<Canonical> decoded = Canonical::execute(array, ctx);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().to_string(), c.decode_error);
    const TarnelResult<Scalar> scalar = array.scalar_at(0, ctx);
    ASSERT_FALSE(scalar.ok());
    EXPECT_EQ(scalar.error().to_string(), c.scalar_error);
  }
}

TEST(DateTimePartsScalarAt, CarriesUnitZoneAndNullability) {
  ExecutionCtx ctx(session());
  const auto tz = std::make_shared<const std::string>("Europe/Paris");
  // The second row is null through days alone, with zeros in the other parts. It must read as null
  // and not as the epoch.
  const ArrayRef array = parts_array(timestamp_type(TimeUnit::Nanoseconds, kN, tz), nullable<int32_t>({19'675, std::nullopt}),
                                     prim<uint32_t>({80'000, 0}), prim<uint32_t>({123'456'789, 0}));
  const Scalar valid = *array.scalar_at(0, ctx);
  EXPECT_EQ(valid.dtype(), timestamp_type(TimeUnit::Nanoseconds, kN, tz));
  EXPECT_EQ(*valid.as_extension().to_storage_scalar().as_primitive().pvalue()->as_i64(), 1'700'000'000'123'456'789);
  EXPECT_TRUE(array.scalar_at(1, ctx)->is_null());
  // Index 2 equals the length and is the first one out of bounds, which must come back as an error
  // value.
  EXPECT_FALSE(array.scalar_at(2, ctx).ok());
  // A u64 part above the i64 range cannot be read as one value.
  const ArrayRef huge = parts_array(timestamp_type(TimeUnit::Seconds), prim<uint64_t>({uint64_t{1} << 63}),
                                    prim<uint8_t>({0}), prim<uint8_t>({0}));
  const TarnelResult<Scalar> out_of_range = huge.scalar_at(0, ctx);
  ASSERT_FALSE(out_of_range.ok());
  EXPECT_EQ(out_of_range.error().to_string(), "Other error: cast u64 to i64: value out of range");
}

}  // namespace
}  // namespace tarnel::datetime_parts
