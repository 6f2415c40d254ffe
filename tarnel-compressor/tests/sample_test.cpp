/*
 * Pins down how sample_array picks rows: the random generator, the split of a length into even
 * ranges, and the length and rows of the resulting sample. Exact expectations are possible because
 * sampling the same array twice gives the same rows. Arrays from counting() hold their own row
 * numbers, so a sampled value tells which row it came from.
 */
#include <gtest/gtest.h>

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/compressor/sample.hpp"
#include "tarnel/encodings/builtin_session.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel::compressor {
namespace {

// Fixes the first 16 bytes of the generator's block 0. A change to the stream can make the same
// array yield other rows.
TEST(ChaCha12, KnownAnswer) {
  const auto block = sample_generator().block(0);
  const uint8_t expected[16] = {0x9b, 0xf4, 0x9a, 0x6a, 0x07, 0x55, 0xf9, 0x53,
                                0x81, 0x1f, 0xce, 0x12, 0x5f, 0x26, 0x83, 0xd5};
  EXPECT_TRUE(std::equal(std::begin(expected), std::end(expected), block.begin()));
}

TEST(ChaCha12, DrawsStayInRange) {
  ChaCha12 rng = sample_generator();
  struct Case {
    uint64_t low, high;
  };
  // Both ends are inclusive: {0, 0} can give only 0, {5, 6} either value. For {0, UINT32_MAX} and
  // {0, UINT64_MAX} the number of possible values, high - low + 1, wraps to 0 in the draw's own
  // width.
  const std::vector<Case> cases = {{0, 0}, {5, 6}, {0, UINT32_MAX}, {10, 1000}, {1ull << 40, (1ull << 40) + 3},
                                   {0, UINT64_MAX}};
  for (const Case& c : cases) {
    for (int i = 0; i < 200; ++i) {
      // The upper bound picks the width: 1000 goes to draw_u32, 2^40 + 3 to draw_u64.
      const uint64_t v = c.high <= UINT32_MAX
                             ? rng.draw_u32(static_cast<uint32_t>(c.low), static_cast<uint32_t>(c.high))
                             : rng.draw_u64(c.low, c.high);
      EXPECT_GE(v, c.low);
      EXPECT_LE(v, c.high);
    }
  }
}

TEST(PartitionEvenly, Ranges) {
  // The ranges are half-open. 10 / 3 is 3 with 1 left over, and the first range takes the spare
  // value: 4, 3, 3.
  EXPECT_EQ(partition_evenly(10, 3), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 4}, {4, 7}, {7, 10}}));
}

// 2 / 3 is 0 in whole numbers, so there is no step to advance by.
TEST(PartitionEvenlyDeathTest, TooFewValues) { EXPECT_STOPS(partition_evenly(2, 3), "assertion failed: step != 0"); }

ArrayRef counting(uint64_t n) {
  std::vector<uint32_t> v(n);
  for (uint64_t i = 0; i < n; ++i) v[i] = static_cast<uint32_t>(i);
  return PrimitiveArray::from_values<uint32_t>(std::span<const uint32_t>(v), Validity::non_nullable()).into_array();
}

TEST(SampleArray, SizesAndSlices) {
  ExecutionCtx exec(builtin_session());
  struct Case {
    uint64_t n;
    uint64_t sample_len;
  };
  // Up to 1024 rows the sample is as long as the array. It is still 1024 at 108799 rows and
  // becomes 2048 at 17 * 6400 = 108800.
  const std::vector<Case> cases = {{10, 10}, {1024, 1024}, {1025, 1024}, {17 * 6400 - 1, 1024}, {17 * 6400, 2048}};
  for (const Case& c : cases) {
    auto sample = sample_array(counting(c.n), exec);
    ASSERT_TRUE(sample.ok());
    EXPECT_EQ(sample->len(), c.sample_len) << c.n;
    EXPECT_TRUE(sample->is_canonical());
  }
  // n = 1025: the first stretch is [0, 65), every other slice covers its stretch.
  auto sample = sample_array(counting(1025), exec);
  ASSERT_TRUE(sample.ok());
  auto values = PrimitiveArray::from_array(*sample)->as_slice<uint32_t>();
  // 1025 is 16 * 64 + 1, so the first slice has one row of slack and starts at 0 or 1. The other
  // fifteen have none: slice 1 starts at 65, slice 15 at 961.
  EXPECT_LE(values[0], 1u);
  for (uint64_t slice = 1; slice < 16; ++slice) EXPECT_EQ(values[slice * 64], 1 + slice * 64);
}

TEST(SampleArray, SameArraySameSample) {
  ExecutionCtx exec(builtin_session());
  const ArrayRef array = counting(100000);
  auto a = sample_array(array, exec);
  auto b = sample_array(array, exec);
  ASSERT_TRUE(a.ok() && b.ok());
  auto sa = PrimitiveArray::from_array(*a)->as_slice<uint32_t>();
  auto sb = PrimitiveArray::from_array(*b)->as_slice<uint32_t>();
  EXPECT_TRUE(std::equal(sa.begin(), sa.end(), sb.begin(), sb.end()));
}

// A non-nullable primitive array's sample is copied straight from its
// values; it holds the rows the general path (slices of a nullable array of
// the same values, or of a slice of a longer array) gives.
TEST(SampleArray, PrimitiveSamplesHoldTheRowsOfTheGeneralPath) {
  ExecutionCtx exec(builtin_session());
  auto rows_of = [&](const ArrayRef& sample) {
    std::vector<std::string> out;
    for (uint64_t i = 0; i < sample.len(); ++i) out.push_back(sample.scalar_at(i, exec)->to_string());
    return out;
  };
  const auto bytes = [](uint64_t n) {
    std::vector<uint8_t> v(n);
    // 7 is odd, so the low byte takes all 256 values before it repeats, and rows fewer than 256
    // apart differ.
    for (uint64_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7);
    return v;
  };
  const std::vector<uint8_t> u8s = bytes(300000);
  const ArrayRef plain =
      PrimitiveArray::from_values<uint8_t>(std::span<const uint8_t>(u8s), Validity::non_nullable()).into_array();
  const ArrayRef nullable =
      PrimitiveArray::from_values<uint8_t>(std::span<const uint8_t>(u8s), Validity::all_valid()).into_array();
  const ArrayRef longer = counting(300000 + 333);
  // Row 0 of the slice holds 333, so a copy that ignored the slice's offset would show up as
  // values 333 too small.
  const ArrayRef sliced = *longer.slice(333, 300000 + 333);
  const ArrayRef sliced_nullable = *PrimitiveArray::from_values<uint32_t>(
      PrimitiveArray::from_array(longer)->as_slice<uint32_t>(), Validity::all_valid()).into_array().slice(333, 300000 + 333);
  const struct {
    const char* what;
    ArrayRef fast;
    ArrayRef general;
  } cases[] = {{"u8", plain, nullable}, {"a slice of u32", sliced, sliced_nullable}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto fast = sample_array(c.fast, exec);
    auto general = sample_array(c.general, exec);
    ASSERT_TRUE(fast.ok() && general.ok());
    // The rows are compared as text, so the dtype needs its own check: the fast sample keeps its
    // input's type.
    EXPECT_EQ(fast->dtype(), c.fast.dtype());
    EXPECT_EQ(rows_of(*fast), rows_of(*general));
  }
}

TEST(SampleArray, StringSampleHoldsOnlyItsOwnBytes) {
  ExecutionCtx exec(builtin_session());
  std::vector<std::string> texts;
  for (int i = 0; i < 100000; ++i) texts.push_back("a value longer than inline " + std::to_string(i));
  // These are views into `texts`, which must stay alive and unchanged while they are in use.
  std::vector<std::optional<std::string_view>> rows(texts.begin(), texts.end());
  const ArrayRef strings = VarBinViewArray::from_values(rows, DType::utf8(Nullability::NonNullable)).into_array();
  auto sample = sample_array(strings, exec);
  ASSERT_TRUE(sample.ok());
  ASSERT_EQ(sample->len(), 1024u);
  // 1024 views and about 33 bytes of data per row.
  EXPECT_LT(sample->nbytes(), 1024u * (16 + 40));
}

TEST(SampleArray, SliceCountBeyond32BitsIsAnError) {
  ExecutionCtx exec(builtin_session());
  // A constant array reaches 2^45 rows without storing them. At one slice per 6400 rows, the rate
  // the 17 * 6400 case above points to, that needs about 5.5 billion slices, more than the
  // 4294967295 a u32 can count.
  auto sample = sample_array(ConstantArray::new_u8(1, uint64_t{1} << 45), exec);
  ASSERT_FALSE(sample.ok());
  EXPECT_EQ(sample.error().to_string(),
            "sample count must fit in u32:\n  Try from int error:out of range integral type conversion attempted");
}

}  // namespace
}  // namespace tarnel::compressor
