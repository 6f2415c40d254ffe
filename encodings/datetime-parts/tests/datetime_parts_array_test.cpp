// Construction checks, the metadata message, the rebuild of a serialized node
// with its checks, validity and names, and the round trip through the array
// serializer with corrupted messages.
#include <random>

#include <gtest/gtest.h>

#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/serde/serialize.hpp>
#include <tarnel/array/serde/serialized_array.hpp>
#include <tarnel/array/validity/validity.hpp>
#include <tarnel/testing/serialization_checks.hpp>

#include "datetime_parts_test_env.hpp"

namespace tarnel::datetime_parts {
namespace {

using namespace testing;

constexpr Nullability kNN = Nullability::NonNullable;
constexpr Nullability kN = Nullability::Nullable;

std::vector<uint8_t> bytes(std::initializer_list<int> b) { return std::vector<uint8_t>(b.begin(), b.end()); }

// Hands metadata bytes and children straight to the plugin's deserialize, so a test can pair bytes
// with children that do not match them. The result is returned unchecked because some callers
// expect an error.
TarnelResult<ArrayRef> rebuild(const DType& dtype, uint64_t len, const std::vector<uint8_t>& metadata,
                               std::vector<ArrayRef> children) {
  const ArrayPluginRef plugin = array_plugin<DateTimePartsPlugin>();
  return plugin.deserialize(dtype, len, metadata, {}, ArrayChildrenVec(std::move(children)), session());
}

// The days must be nullable exactly when the timestamp type is, while the time parts may never be.
// In the nullable seconds case both time parts break the rule and the message names u32?, so the
// seconds are checked before the subseconds.
TEST(DateTimePartsArray, ConstructionChecksTypesThenLengths) {
  const DType ts = timestamp_type(TimeUnit::Milliseconds);
  const DType nullable_ts = timestamp_type(TimeUnit::Milliseconds, kN);
  // The results are computed while the table is built, so the loop only compares texts.
  const struct {
    const char* name;
    TarnelResult<ArrayRef> result;
    const char* expected;
  } cases[] = {
      {"nullable days", DateTimePartsArray::try_new(ts, prim<int32_t>({1}, kN), prim<uint8_t>({1}), prim<uint8_t>({1})),
       "Expected integer with nullability false, got i32?"},
      {"non-nullable days", DateTimePartsArray::try_new(nullable_ts, prim<int32_t>({1}), prim<uint8_t>({1}), prim<uint8_t>({1})),
       "Expected integer with nullability true, got i32"},
      {"float days", DateTimePartsArray::try_new(ts, prim<double>({1}), prim<uint8_t>({1}), prim<uint8_t>({1})),
       "Expected integer with nullability false, got f64"},
      {"nullable seconds", DateTimePartsArray::try_new(ts, prim<int32_t>({1}), prim<uint32_t>({1}, kN), prim<uint8_t>({1}, kN)),
       "expected type: non-nullable integer but instead got u32?"},
      {"float subseconds", DateTimePartsArray::try_new(ts, prim<int32_t>({1}), prim<uint32_t>({1}), prim<float>({1})),
       "expected type: non-nullable integer but instead got f32"},
      {"lengths", DateTimePartsArray::try_new(ts, prim<int32_t>(std::vector<int32_t>(10)), prim<uint8_t>(std::vector<uint8_t>(9)),
                                              prim<uint8_t>(std::vector<uint8_t>(10))),
       "Mismatched lengths 10 9 10"},
      {"rebuild length", DateTimePartsArray::try_from_parts(ArraySlots{prim<int32_t>({1}), prim<uint8_t>({1}), prim<uint8_t>({1})}, ts, 2),
       "expected len 2, got 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // EXPECT keeps the loop going after a mismatch, so one run reports every wrong message.
    EXPECT_TRUE(has(error_text(c.result), c.expected)) << error_text(c.result);
  }
  // Empty parts and a type that is not a timestamp are both accepted.
  EXPECT_TRUE(DateTimePartsArray::try_new(ts, prim<uint8_t>({}), prim<uint8_t>({}), prim<uint8_t>({})).ok());
  // Construction leaves the timestamp check to the readers: scalar_at itself returns an error for
  // a dtype that is not an extension.
  EXPECT_TRUE(DateTimePartsArray::try_new(DType::primitive(PType::I64, kNN), prim<uint8_t>({}), prim<uint8_t>({}),
                                          prim<uint8_t>({})).ok());
}

// Three u8 parts serialize to an empty message, so empty metadata describes u8 children and not
// unknown ones. A change to that default would alter how such nodes are read back.
TEST(DateTimePartsPlugin, MetadataBytesAndRebuild) {
  const DType ts = timestamp_type(TimeUnit::Seconds);
  const ArrayRef u8s = parts_array(ts, prim<uint8_t>({1}), prim<uint8_t>({2}), prim<uint8_t>({3}));
  const ArrayRef mixed = parts_array(ts, prim<int16_t>({1}), prim<uint32_t>({2}), prim<uint8_t>({3}));
  const ArrayPluginRef plugin = array_plugin<DateTimePartsPlugin>();
  EXPECT_EQ(*plugin.serialize_metadata(u8s), bytes({}));
  EXPECT_EQ(*plugin.serialize_metadata(mixed), bytes({0x08, 0x05, 0x10, 0x02}));

  const TarnelResult<ArrayRef> back = rebuild(ts, 1, bytes({0x08, 0x05, 0x10, 0x02}),
                                              {prim<int16_t>({1}), prim<uint32_t>({2}), prim<uint8_t>({3})});
  // The check must end the test on failure, because the next line dereferences the result.
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  // One day, 2 seconds and a subsecond part of 3. With the unit in seconds the factor is 1, so the
  // subseconds add whole seconds: 86400 + 2 + 3 = 86405. split_timestamp would never give this
  // split, as a remainder by 1 is 0, but joining the parts still adds it up.
  EXPECT_EQ(rows_of(*back), (Values{86400 + 2 + 3}));
  // Unknown fields are skipped; a repeated field keeps its last value.
  EXPECT_TRUE(rebuild(ts, 1, bytes({0x20, 0x07, 0x08, 0x07, 0x08, 0x05, 0x10, 0x02}),
                      {prim<int16_t>({1}), prim<uint32_t>({2}), prim<uint8_t>({3})}).ok());
}

// The first two cases share the same bad type code and differ only in their children. The
// two-child one must report the child count, which fixes the order of the checks: count first,
// then types. The float days case has a code in the accepted range and a child that is a float
// too, so it is the integer rule of construction that refuses it.
TEST(DateTimePartsPlugin, MalformedNodesAreErrors) {
  const DType ts = timestamp_type(TimeUnit::Seconds);
  const std::vector<ArrayRef> u8_parts = {prim<uint8_t>({1}), prim<uint8_t>({2}), prim<uint8_t>({3})};
  const struct {
    const char* name;
    TarnelResult<ArrayRef> result;
    const char* expected;
  } cases[] = {
      {"two children", rebuild(ts, 1, bytes({0x08, 0x0B}), {u8_parts[0], u8_parts[1]}),
       "Expected 3 children for datetime-parts encoding, found 2"},
      {"code 11", rebuild(ts, 1, bytes({0x08, 0x0B}), u8_parts), "Invalid PType 11"},
      {"code -1", rebuild(ts, 1, bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), u8_parts),
       "Invalid PType -1"},
      {"truncated varint", rebuild(ts, 1, bytes({0x18}), u8_parts), "DateTimePartsMetadata.subseconds_ptype"},
      {"wrong wire type", rebuild(ts, 1, bytes({0x0A, 0x00}), u8_parts), "DateTimePartsMetadata.days_ptype"},
      {"float days", rebuild(ts, 1, bytes({0x08, 0x09}), {prim<float>({1}), u8_parts[1], u8_parts[2]}),
       "Expected integer with nullability false, got f32"},
      {"children of other types", rebuild(ts, 1, bytes({}), {prim<int16_t>({1}), u8_parts[1], u8_parts[2]}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The error is read on the next line, so a rebuild that succeeds has to stop the test here.
    // The cases after it are then not run.
    ASSERT_FALSE(c.result.ok());
    EXPECT_TRUE(has(c.result.error().to_string(), c.expected)) << c.result.error().to_string();
  }
}

// Nulls live in the days alone, so the node's validity is that of its days: {1, null, 3} gives 1,
// 0, 1, where 1 marks a valid row.
TEST(DateTimePartsArray, ValidityComesFromDaysAndNamesAreFixed) {
  const ArrayRef plain = encode({1, 2}, TimeUnit::Seconds);
  EXPECT_EQ(plain.validity()->kind(), Validity::Kind::NonNullable);
  const ArrayRef with_nulls = encode({1, std::nullopt, 3}, TimeUnit::Seconds);
  const Validity validity = *with_nulls.validity();
  // A column without nulls has no validity array, so the kind is settled before array() is called.
  ASSERT_EQ(validity.kind(), Validity::Kind::Array);
  EXPECT_EQ(rows_of(validity.array()), (Values{1, 0, 1}));
  EXPECT_EQ(plain.nchildren(), 3u);
  // An index past the last child gives an empty optional, not a stop.
  EXPECT_FALSE(plain.nth_child(3).has_value());
  // This order is also the slot order. part_fetch picks a part's type by the same index and gives
  // the nulls to index 0, so the days must stay first.
  EXPECT_EQ(plain.vtable().children_names(plain), (std::vector<std::string>{"days", "seconds", "subseconds"}));
  EXPECT_TRUE(plain.array_eq(encode({1, 2}, TimeUnit::Seconds), EqPrecision::Value));
  EXPECT_EQ(error_text(plain.vtable().with_buffers(plain, {BufferHandle()})),
            "Other error: Array tarnel.datetimeparts expects 0 buffers, got 1");
}

// The values sit at the edges of the split. In milliseconds -1 becomes {0, 0, -1}, 86'400'000
// becomes {1, 0, 0} and -90'061'001 becomes {-1, -3661, -1}. In nanoseconds INT64_MIN becomes
// {-106751, -85636, -854775808}, which must join again without losing a unit. The last array has
// no rows at all.
std::vector<ArrayRef> sample_arrays() {
  return {
      encode({0, -1, 86'400'000, 1'700'000'000'123, -90'061'001}, TimeUnit::Milliseconds),
      encode({1'700'000'000'123'456'789, std::nullopt, INT64_MIN, INT64_MAX}, TimeUnit::Nanoseconds),
      encode({}, TimeUnit::Seconds),
  };
}

TEST(DateTimePartsSerialize, RoundTripsByteForByte) {
  for (const ArrayRef& array : sample_arrays()) {
    const std::optional<ArrayRef> back = test::round_trip(array, session());
    // An empty optional ends the test here, since the rows are read through it next.
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(rows_of(*back), rows_of(array));
  }
}

TEST(DateTimePartsSerialize, CorruptMessagesGiveErrorsNeverStops) {
  // The seed is fixed, so the generator yields the same sequence on each run and a failure can be
  // repeated.
  std::mt19937_64 rng(0xd7e);
  for (const ArrayRef& array : sample_arrays()) {
    test::read_damaged(array, session(), rng, test::DamagedReads(1500, 16, 16, DType::primitive(PType::I64, kN)));
  }
}

}  // namespace
}  // namespace tarnel::datetime_parts
