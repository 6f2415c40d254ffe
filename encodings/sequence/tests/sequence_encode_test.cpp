// Detection of arithmetic progressions, and materialisation.
#include <numeric>

#include <gtest/gtest.h>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>

#include "sequence_test_env.hpp"
#include "tarnel/sequence/sequence_compute.hpp"

namespace tarnel {
namespace {

using namespace sequence_testing;

// T has to be the element type of the column that is passed on to `encoded<T>`, since the base and
// the multiplier are read back as T there.
template <class T>
PrimitiveArray column(std::vector<T> values, Validity validity = Validity::non_nullable()) {
  return PrimitiveArray::from_values(std::span<const T>(values), std::move(validity));
}

// "none" or "base,multiplier,len".
template <class T>
std::string encoded(const PrimitiveArray& array) {
  // A failed result and a declined column both give "none", but only the failure also trips the
  // expectation, so a test that expects "none" still fails on an error. For an accepted column the
  // rows are expanded again and compared with the input, and then the three parameters are
  // printed.
  ExecutionCtx ctx(session());
  const TarnelResult<std::optional<ArrayRef>> result = sequence_encode(array, ctx);
  EXPECT_TRUE(result.ok());
  if (!result.ok() || !*result) return "none";
  const SequenceArray s = *SequenceArray::from_array(**result);
  EXPECT_EQ(values_of(**result), values_of(array.array()));
  return std::to_string(s.base().get<T>()) + "," + std::to_string(s.multiplier().get<T>()) + "," +
         std::to_string(s.len());
}

template <class T>
std::vector<T> range(int64_t from, int64_t to, int64_t step = 1) {
  std::vector<T> out;
  // The counter is an i64 and not a T, so a range may end at the last value of a narrow type: 0 to
  // 255 for u8 stops at 256, where a u8 counter would wrap to 0 and loop on. A step of zero must
  // not be passed, as the loop would not end when `from` is at or above `to`.
  for (int64_t v = from; step > 0 ? v <= to : v >= to; v += step) out.push_back(static_cast<T>(v));
  return out;
}

TEST(SequenceEncode, DetectsProgressionsOnly) {
  EXPECT_EQ(encoded<int32_t>(column<int32_t>({})), "none");
  EXPECT_EQ(encoded<int32_t>(column<int32_t>({7})), "7,0,1");
  // A repeated value is declined, although a single row is accepted with multiplier 0.
  EXPECT_EQ(encoded<int32_t>(column<int32_t>({7, 7})), "none");
  EXPECT_EQ(encoded<uint32_t>(column<uint32_t>({10, 8, 6})), "none");
  EXPECT_EQ(encoded<int32_t>(column<int32_t>({10, 8, 6})), "10,-2,3");
  // The step from 32767 to -32768 is 1 only if it wraps in 16 bits, so it must not count as a
  // progression.
  EXPECT_EQ(encoded<int16_t>(column<int16_t>({32767, -32768})), "none");
  EXPECT_EQ(encoded<uint8_t>(column(range<uint8_t>(0, 255))), "0,1,256");
  EXPECT_EQ(encoded<int8_t>(column(range<int8_t>(-128, -1))), "-128,1,128");
  // One row more than the case above: 129 rows put the last index at 128, which an i8 cannot hold,
  // while 128 rows end at index 127.
  EXPECT_EQ(encoded<int8_t>(column(range<int8_t>(-128, 0))), "none");
  EXPECT_EQ(encoded<int64_t>(column<int64_t>({INT64_MAX - 1, INT64_MAX})),
            std::to_string(INT64_MAX - 1) + ",1,2");
  EXPECT_EQ(encoded<int64_t>(column<int64_t>({INT64_MAX - 1, INT64_MAX, INT64_MAX})), "none");
  // Each row fits an i8, but multiplier times last index is 50 * 4 = 200, which does not. The next
  // case has 30 * 4 = 120 and is accepted.
  EXPECT_EQ(encoded<int8_t>(column<int8_t>({-100, -50, 0, 50, 100})), "none");
  EXPECT_EQ(encoded<int8_t>(column<int8_t>({-60, -30, 0, 30, 60})), "-60,30,5");
  EXPECT_EQ(encoded<int8_t>(column<int8_t>({100, 50, 0, -50, -100})), "none");
  EXPECT_EQ(encoded<int64_t>(column<int64_t>({1, 2, 3, 5})), "none");
  EXPECT_EQ(encoded<int64_t>(column<int64_t>({0, 3, 6, 9})), "0,3,4");
  EXPECT_EQ(encoded<int64_t>(column(range<int64_t>(0, 8191))), "0,1,8192");
}

TEST(SequenceEncode, NullsAndFloats) {
  ExecutionCtx ctx(session());
  const PrimitiveArray all_valid = column<int64_t>({1, 2, 3}, Validity::all_valid());
  const std::optional<ArrayRef> nullable = *sequence_encode(all_valid, ctx);
  ASSERT_TRUE(nullable.has_value());
  EXPECT_TRUE(nullable->dtype().is_nullable());
  EXPECT_EQ(nullable->validity()->kind(), Validity::Kind::AllValid);

  const ArrayRef one_null = BoolArray::from_bools({true, false, true}, Validity::non_nullable()).into_array();
  // From here on the columns are declined with an empty optional in a successful result. The
  // values alone form a progression in each, so it is the null rows or the float type that rule
  // them out.
  EXPECT_FALSE(sequence_encode(column<int64_t>({1, 2, 3}, Validity::from_array(one_null)), ctx)->has_value());
  EXPECT_FALSE(sequence_encode(column<int64_t>({1, 2, 3}, Validity::all_invalid()), ctx)->has_value());
  EXPECT_FALSE(sequence_encode(column<double>({0.0, 1.0, 2.0}), ctx)->has_value());
}

TEST(SequenceDecompress, EveryRowInOneBuffer) {
  const ArrayRef nullable = seq<uint32_t>(5, 3, 4, Nullability::Nullable);
  const ArrayRef values = *sequence_decompress(*SequenceArray::from_array(nullable));
  EXPECT_TRUE(values.is<Primitive>());
  EXPECT_TRUE(values.dtype().is_nullable());
  EXPECT_EQ(values.validity()->kind(), Validity::Kind::AllValid);
  EXPECT_EQ(values.nchildren(), 0u);
  EXPECT_EQ(values_of(values), (std::vector<int64_t>{5, 8, 11, 14}));
  EXPECT_EQ(values_of(seq<int8_t>(-128, 1, 128)).back(), -1);
  // The last row is UINT64_MAX - 4 + 2 * 2, exactly the maximum. Only the row count is compared,
  // because `values_of` widens to i64 and such values would come out negative.
  EXPECT_EQ(values_of(seq<uint64_t>(UINT64_MAX - 4, 2, 3)).size(), 3u);
}

}  // namespace
}  // namespace tarnel
