// Take through a filter's mask over fixed-width values: the three ways of
// finding positions, the check of every rank before the gather, null
// indices, and a naive reference over random inputs of every value and
// index type.

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "arrays/filter/filter_test_util.hpp"
#include "tarnel/array/arrays/filter/filter_take_fixed_width.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

using test::mask_at;
using test::rows_between;
using test::same_elements;

// The positions of a mask's set rows, in order.
std::vector<uint64_t> set_positions(const std::vector<bool>& rows) {
  // The entry at index r is the row of rank r: {true, false, true} gives {0, 2}, so rank 1 means
  // row 2.
  std::vector<uint64_t> out;
  for (uint64_t i = 0; i < rows.size(); ++i)
    if (rows[i]) out.push_back(i);
  return out;
}

// The outcome a take should have. The two vectors grow in step, one entry per index, and stop at
// the first bad rank, so they are complete only when `bad_rank` is empty.
template <class T, class I>
struct Reference {
  std::vector<T> values;
  // Row of each index in the unfiltered values, 0 where the index is null.
  std::vector<uint64_t> positions;
  // The offending index after widening to 64 bits, in the form the error message prints it.
  std::optional<uint64_t> bad_rank;
};

// Lane by lane: the first valid index whose rank is not below the count fails.
template <class T, class I>
Reference<T, I> reference_take(const std::vector<T>& values, const std::vector<bool>& rows,
                               const std::vector<I>& indices, const std::vector<bool>* valid) {
  const std::vector<uint64_t> set = set_positions(rows);
  Reference<T, I> out;
  for (size_t i = 0; i < indices.size(); ++i) {
    // Validity is looked at before the index, so an out-of-range number under a null cannot fail;
    // the lane yields a zero value and position 0.
    if (valid != nullptr && !(*valid)[i]) {
      out.values.push_back(T{});
      out.positions.push_back(0);
      continue;
    }
    // A negative index of a signed type wraps to a huge rank, -1 becoming 2^64 - 1, so the single
    // comparison below rejects both negative and too large indices.
    const auto rank = static_cast<uint64_t>(static_cast<std::conditional_t<std::is_signed_v<I>, int64_t, uint64_t>>(indices[i]));
    if (rank >= set.size()) {
      out.bad_rank = rank;
      return out;
    }
    // Two steps, from rank to row and from row to value: `values` covers all rows of the mask, not
    // just the set ones.
    out.values.push_back(values[set[rank]]);
    out.positions.push_back(set[rank]);
  }
  return out;
}

// Typed calls with the types deduced from vectors (template arguments with
// commas do not fit in assertion macros).
template <class T, class I>
TarnelResult<Buffer<T>> take(const std::vector<T>& values, const Mask& mask, const std::vector<I>& indices,
                             const BitBuffer* validity = nullptr) {
  return take_fixed_width<T, I>(values, mask, indices, validity);
}
template <class I>
TarnelResult<std::optional<PositionRange>> contiguous(const Mask& mask, const std::vector<I>& indices) {
  return contiguous_take_range<I>(mask, indices);
}

// `end` is exclusive and is the number of set rows, not the length of the mask.
void expect_out_of_bounds(const TarnelError& error, uint64_t index, uint64_t end) {
  EXPECT_EQ(error.kind(), ErrorKind::OutOfBounds);
  EXPECT_EQ(error.to_string(), fmt::format("Out of bounds error: index {} out of bounds from 0 to {}", index, end));
}

// With every row set, a rank is its own position. Index 5 equals the count and is therefore the
// first rank out of range.
TEST(TakeFixedWidth, AllTrueMask) {
  const std::vector<char> values = {'a', 'b', 'c', 'd', 'e'};
  const std::vector<uint8_t> abcde(values.begin(), values.end());
  const Mask mask = Mask::new_true(5);
  EXPECT_TRUE(same_elements(*take(abcde, mask, std::vector<uint32_t>{4, 0, 4}),
                            {'e', 'a', 'e'}));
  const auto error = take(abcde, mask, std::vector<uint32_t>{1, 5});
  ASSERT_FALSE(error.ok());
  expect_out_of_bounds(error.error(), 5, 5);
}

// Rows 10 to 19 are set, so rank r is row 10 + r with value 110 + r: ranks 3 and 9 give 113 and
// 119. Rank 10 fails although the mask has 30 rows, since only 10 are set.
TEST(TakeFixedWidth, OneRunOfRowsNeverComputesThePositionList) {
  std::vector<uint32_t> rows30(30);
  for (uint32_t i = 0; i < 30; ++i) rows30[i] = 100 + i;
  const Mask mask = mask_at(rows_between(30, 10, 20));
  EXPECT_TRUE(same_elements(*take(rows30, mask, std::vector<int16_t>{3, 9}), {113, 119}));
  const auto error = take(rows30, mask, std::vector<int16_t>{10});
  ASSERT_FALSE(error.ok());
  expect_out_of_bounds(error.error(), 10, 10);

  // Fifty indices are far above the threshold for 10 set rows, which would otherwise call for the
  // position list. That `has_indices` stays false shows that a single run is resolved without it.
  std::vector<uint64_t> many(50);
  for (size_t i = 0; i < many.size(); ++i) many[i] = i % 10;
  ASSERT_TRUE(take(rows30, mask, many).ok());
  EXPECT_FALSE(mask.values()->has_indices());
}

// The expected values follow set rows divided by 80, rounded down and held between 1 and 256: 160
// gives 2, 1000 gives 12, and 20479 gives 255. The second half shows that a count equal to the
// threshold still selects bits.
TEST(TakeFixedWidth, ThresholdBetweenSelectionAndPositionList) {
  EXPECT_EQ(fixed_width::take_threshold(0), 1u);
  EXPECT_EQ(fixed_width::take_threshold(159), 1u);
  EXPECT_EQ(fixed_width::take_threshold(160), 2u);
  EXPECT_EQ(fixed_width::take_threshold(1000), 12u);
  EXPECT_EQ(fixed_width::take_threshold(256 * 80 - 1), 255u);
  EXPECT_EQ(fixed_width::take_threshold(256 * 80), 256u);
  EXPECT_EQ(fixed_width::take_threshold(10'000'000), 256u);

  // A mask with gaps and 1000 set rows: 12 indices select bits, 13 read the list.
  std::vector<bool> rows(2000);
  // Setting every other row puts rank r at row 2r, and as each value equals its row, the expected
  // result is twice the index.
  for (size_t i = 0; i < rows.size(); i += 2) rows[i] = true;
  std::vector<int32_t> values(2000);
  for (int32_t i = 0; i < 2000; ++i) values[i] = i;
  std::vector<uint16_t> thirteen(13);
  // The indices fall from 999, the last rank, to 75 in steps of 77, so they are all in range and
  // not consecutive.
  for (uint16_t i = 0; i < 13; ++i) thirteen[i] = static_cast<uint16_t>(999 - 77 * i);
  const std::vector<uint16_t> twelve(thirteen.begin(), thirteen.begin() + 12);

  // Both takes share this mask, and the twelve must go first: once the thirteen have made the mask
  // hold its position list, `has_indices` could no longer tell which way the smaller take went.
  const Mask mask = mask_at(rows);
  const Buffer<int32_t> by_selection = *take(values, mask, twelve);
  EXPECT_FALSE(mask.values()->has_indices());
  const Buffer<int32_t> by_list = *take(values, mask, thirteen);
  EXPECT_TRUE(mask.values()->has_indices());
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(by_selection[i], 2 * twelve[i]);
    EXPECT_EQ(by_list[i], by_selection[i]);
  }
}

// The set rows are 0, 1 and 3, so rank 2 reads 4.0 and rank 0 reads 1.5. Both 1000 and -7 would be
// out of bounds for three ranks, but they sit under cleared validity bits and come out as 0.0.
TEST(TakeFixedWidth, NullIndicesAreNeverRead) {
  const std::vector<double> values = {1.5, -0.0, std::numeric_limits<double>::quiet_NaN(), 4.0};
  const Mask mask = mask_at({true, true, false, true});
  const std::vector<int64_t> indices = {2, 1000, -7, 0};
  const BitBuffer validity = test::bits_at({true, false, false, true}, 3);
  const Buffer<double> out = *take(values, mask, indices, &validity);
  EXPECT_TRUE(same_elements(out, {4.0, 0.0, 0.0, 1.5}));

  // All bits set is the same as no validity.
  const BitBuffer all = test::bits_at({true, true}, 0);
  const std::vector<int8_t> two = {1, 0};
  const Buffer<double> without = *take(values, mask, two);
  // The comparison is bitwise, so the sign of -0.0 has to survive too.
  EXPECT_TRUE(same_elements(without, {-0.0, 1.5}));
  EXPECT_TRUE(same_elements(*take(values, mask, two, &all),
                            std::vector<double>(without.begin(), without.end())));
}

// The index is widened to 64 bits before it is reported, so a 32-bit -1 appears as 2^64 - 1 and
// not as 2^32 - 1.
TEST(TakeFixedWidth, NegativeIndexIsAHugeRank) {
  const std::vector<uint16_t> values = {1, 2, 3, 4};
  const auto error = take(values, Mask::new_true(4), std::vector<int32_t>{0, -1});
  ASSERT_FALSE(error.ok());
  expect_out_of_bounds(error.error(), std::numeric_limits<uint64_t>::max(), 4);
}

// With 34 set rows the valid ranks are 0 to 33, so 200, 34 and 250 are all bad. Expecting 200
// tells the first in order apart from the smallest (34) and the largest (250).
TEST(TakeFixedWidth, FirstOffendingIndexInOrderIsReported) {
  std::vector<bool> rows(100);
  for (size_t i = 0; i < 100; i += 3) rows[i] = true;  // 34 set rows
  const std::vector<float> values(100, 1.0f);
  const std::vector<uint8_t> indices = {1, 200, 2, 34, 250};
  const auto error = take(values, mask_at(rows), indices);
  ASSERT_FALSE(error.ok());
  expect_out_of_bounds(error.error(), 200, 34);
}

TEST(TakeFixedWidth, BitsComeOutAsStored) {
  // A NaN with its quiet bit clear and a payload, which floating-point handling could alter. The
  // results are compared as integers because NaN equals nothing and -0.0 equals 0.0.
  const float nan_payload = std::bit_cast<float>(0x7fa0'1234u);
  const std::vector<float> values = {nan_payload, -0.0f, 3.0f};
  const Buffer<float> out = *take(values, mask_at({true, false, true}),
                                                               std::vector<uint32_t>{0, 0});
  EXPECT_EQ(std::bit_cast<uint32_t>(out[0]), 0x7fa0'1234u);
  const Buffer<float> zero = *take(values, Mask::new_true(3), std::vector<uint32_t>{1});
  EXPECT_EQ(std::bit_cast<uint32_t>(zero[0]), 0x8000'0000u);
}

// An empty result still carries the alignment of its element type, and an all-false mask is
// accepted when there are no indices to resolve.
TEST(TakeFixedWidth, NoIndicesGiveAnEmptyAlignedBuffer) {
  const std::vector<i256> values(4);
  for (const Mask& mask : {Mask::new_true(4), Mask::new_false(4), mask_at({true, false, true, false})}) {
    const Buffer<i256> out = *take(values, mask, std::vector<uint8_t>{});
    EXPECT_EQ(out.len(), 0u);
    EXPECT_EQ(out.alignment(), Alignment(16));
  }
}

// With no set rows, a null index still gives a zero because its 7 is never ranked, while a valid
// index fails with the empty range 0 to 0.
TEST(TakeFixedWidth, AllFalseMaskWithAtMostOneIndex) {
  const std::vector<uint64_t> values(3, 9);
  const Mask none = Mask::new_false(3);
  const BitBuffer null = test::bits_at({false});
  EXPECT_TRUE(same_elements(*take(values, none, std::vector<uint8_t>{7}, &null), {0}));
  const auto error = take(values, none, std::vector<uint8_t>{0});
  ASSERT_FALSE(error.ok());
  expect_out_of_bounds(error.error(), 0, 0);
}

// Broken preconditions stop the process instead of returning an error: two indices into an
// all-false mask, one validity bit for two indices, and two values under a mask of three rows.
TEST(TakeFixedWidthDeathTest, CallerBugsStop) {
  const std::vector<uint64_t> values(3, 9);
  EXPECT_STOPS((void)take(values, Mask::new_false(3), std::vector<uint8_t>{0, 0}),
               "internal error: entered unreachable code: empty filters are handled by take preconditions");
  const BitBuffer short_validity = test::bits_at({true});
  EXPECT_STOPS(
      (void)take(values, Mask::new_true(3), std::vector<uint8_t>{0, 1}, &short_validity),
      "assertion failed: index < self.len");
  EXPECT_STOPS((void)take(std::vector<uint64_t>(2), Mask::new_true(3),
                                                         std::vector<uint8_t>{0}),
               "assertion failed: values.len() >= mask.len()");
}

// Lanes are handled in order: index 3 fails in lane 0 before lane 1 asks for the missing validity
// bit, so the caller gets an error and not a stop.
TEST(TakeFixedWidth, ShortValidityReportsAnEarlierBadIndexFirst) {
  const BitBuffer short_validity = test::bits_at({true});
  const auto error = take(std::vector<uint64_t>(3), Mask::new_true(3),
                                                         std::vector<uint8_t>{3, 1}, &short_validity);
  ASSERT_FALSE(error.ok());
  expect_out_of_bounds(error.error(), 3, 3);
}

// The result is a half-open range of rows when the indices are consecutive ranks in one run: ranks
// 0 to 2 of rows 10 to 14 give 10 to 13. No range means that this shortcut does not apply, which
// is not an error.
TEST(ContiguousTakeRange, Cases) {
  const Mask run = mask_at(rows_between(30, 10, 15));
  EXPECT_EQ(*contiguous(run, std::vector<int32_t>{0, 1, 2}), PositionRange(10, 13));
  // No indices give an empty range placed at the start of the run.
  EXPECT_EQ(*contiguous(run, std::vector<int32_t>{}), PositionRange(10, 10));
  EXPECT_EQ(*contiguous(run, std::vector<int32_t>{1, 0}), std::nullopt);
  // A negative index breaks the sequence, so the answer is no range rather than an out-of-bounds
  // error.
  EXPECT_EQ(*contiguous(run, std::vector<int8_t>{0, -1}), std::nullopt);
  EXPECT_EQ(*contiguous(mask_at({true, false, true}), std::vector<uint8_t>{0, 1}), std::nullopt);
  EXPECT_EQ(*contiguous(Mask::new_false(3), std::vector<uint8_t>{0}), std::nullopt);
  EXPECT_EQ(*contiguous(Mask::new_true(4), std::vector<uint64_t>{0, 1, 2, 3}), PositionRange(0, 4));
  // Consecutive ranks that overrun the run are an error naming the last rank, 7, and not 5, the
  // first one past the end.
  const auto error = contiguous(run, std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7});
  ASSERT_FALSE(error.ok());
  expect_out_of_bounds(error.error(), 7, 5);
}

// Random masks (runs, gaps, all true), indices in and (rarely) out of range,
// with and without a validity at any bit offset; both gathers against the reference.
template <class T, class I>
void check_against_reference(std::mt19937_64& rng) {
  // The mask shape repeats every three rounds and the index count every two, so twelve rounds meet
  // each pairing twice.
  for (int round = 0; round < 12; ++round) {
    const size_t len = 1 + rng() % 600;
    std::vector<bool> rows;
    switch (round % 3) {
      case 0: rows = test::random_bools(rng, len, 0.05 + 0.9 * static_cast<double>(rng() % 100) / 100.0); break;
      case 1: {
        const size_t start = rng() % len;
        // The end lies between start + 1 and `len`, so the run is never empty: with len 10 and
        // start 7 it is 8, 9 or 10.
        rows = rows_between(len, start, start + 1 + rng() % (len - start));
        break;
      }
      default: rows = std::vector<bool>(len, true); break;
    }
    const Mask mask = mask_at(rows, rng() % 8);
    const uint64_t true_count = mask.true_count();
    // An empty mask would make `max_rank` zero and the remainder below a division by zero.
    if (true_count == 0) continue;
    const std::vector<T> values = test::random_values<T>(rng, len);
    // Few indices (bit selection) or many (position list).
    const size_t n = (round % 2 == 0) ? rng() % 4 : rng() % 700;
    const bool inject_bad = rng() % 5 == 0;
    const uint64_t max_rank = std::min<uint64_t>(true_count, static_cast<uint64_t>(std::numeric_limits<I>::max()));
    std::vector<I> indices(n);
    for (I& index : indices) index = static_cast<I>(rng() % max_rank);
    // The injected index need not fail: 255 is a valid uint8_t rank when 300 rows are set, and the
    // lane may be null. The reference decides which outcome is expected.
    if (inject_bad && n > 0) indices[rng() % n] = std::is_signed_v<I> ? I(-1) : std::numeric_limits<I>::max();
    const bool with_validity = rng() % 2 == 0;
    const std::vector<bool> valid = test::random_bools(rng, n, 0.7);
    const BitBuffer validity = test::bits_at(valid, rng() % 8);
    const BitBuffer* bits = with_validity ? &validity : nullptr;
    SCOPED_TRACE(testing::Message() << "round " << round << " len " << len << " n " << n);

    // The reference reads the plain booleans while the kernels read the same validity as bits at a
    // random offset, so a mistake in offset handling makes them disagree.
    const Reference<T, I> want = reference_take<T, I>(values, rows, indices, with_validity ? &valid : nullptr);
    const auto got = take_fixed_width<T, I>(values, mask, indices, bits);
    const auto positions = rank_positions<I>(mask, indices, bits);
    if (want.bad_rank) {
      ASSERT_FALSE(got.ok());
      ASSERT_FALSE(positions.ok());
      EXPECT_EQ(got.error().to_string(),
                fmt::format("Out of bounds error: index {} out of bounds from 0 to {}", *want.bad_rank, true_count));
      // Looking up positions alone must fail on the same index with the same message as the full
      // gather.
      EXPECT_EQ(positions.error().to_string(), got.error().to_string());
    } else {
      ASSERT_TRUE(got.ok()) << got.error().to_string();
      EXPECT_TRUE(same_elements(*got, want.values));
      EXPECT_EQ(got->alignment(), Alignment::of<T>());
      ASSERT_TRUE(positions.ok());
      // Null lanes are compared as well, so they must hold position 0.
      EXPECT_EQ(std::vector<uint64_t>(positions->begin(), positions->end()), want.positions);
    }
  }
}

template <class T>
void check_every_index_type(std::mt19937_64& rng) {
  SCOPED_TRACE(test::value_type_name<T>());
  check_against_reference<T, uint8_t>(rng);
  check_against_reference<T, uint16_t>(rng);
  check_against_reference<T, uint32_t>(rng);
  check_against_reference<T, uint64_t>(rng);
  check_against_reference<T, int8_t>(rng);
  check_against_reference<T, int16_t>(rng);
  check_against_reference<T, int32_t>(rng);
  check_against_reference<T, int64_t>(rng);
}

TEST(TakeFixedWidth, RandomAgainstReference) {
  // The fixed seed makes a failure repeatable. One generator runs through all types in turn, so
  // adding or reordering types changes the inputs of those after them.
  std::mt19937_64 rng(23);
#define TN_CHECK_TYPE(T) check_every_index_type<T>(rng);
  TN_TEST_FIXED_WIDTH_TYPES(TN_CHECK_TYPE)
#undef TN_CHECK_TYPE
}

}  // namespace
}  // namespace tarnel
