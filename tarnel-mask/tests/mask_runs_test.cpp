// Masks that know their runs (built from slices, as zone pruning builds
// them) count and intersect by run instead of by bit: every answer must be
// the one the bits give.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "mask_test_util.hpp"

namespace tarnel {
namespace {

using test::bools_of;
using test::mask_of;

// Ascending runs inside [0, len), some touching; a few more than the
// by-run paths take, so that the bit paths are crossed too.
std::vector<MaskSlice> random_runs(std::mt19937_64& rng, uint64_t len) {
  const uint64_t wanted = rng() % (len / 64 + 3);
  const uint64_t step = len / (wanted + 1) + 1;
  std::vector<MaskSlice> runs;
  uint64_t at = 0;
  for (uint64_t i = 0; i < wanted; ++i) {
    const uint64_t start = at + rng() % step;
    const uint64_t end = start + 1 + rng() % step;
    if (end > len) break;
    runs.emplace_back(start, end);
    at = end;
  }
  return runs;
}

TEST(MaskRuns, SlicesCountsAndIntersectionsAgreeWithTheBits) {
  std::mt19937_64 rng(18);
  for (int round = 0; round < 300; ++round) {
    const uint64_t len = 1 + rng() % 900;
    SCOPED_TRACE(testing::Message() << "round " << round << " len " << len);
    const Mask a = Mask::from_slices(len, random_runs(rng, len));
    const Mask b = Mask::from_slices(len, random_runs(rng, len));
    const Mask a_bits = mask_of(bools_of(a));
    const Mask b_bits = mask_of(bools_of(b));

    uint64_t start = rng() % (len + 1);
    uint64_t end = rng() % (len + 1);
    if (start > end) std::swap(start, end);
    const Mask sliced = a.slice(start, end);
    EXPECT_EQ(bools_of(sliced), bools_of(a_bits.slice(start, end)));
    EXPECT_EQ(sliced.true_count(), a_bits.slice(start, end).true_count());
    // The source's derived lists stay with it: the slice computes its own.
    if (sliced.kind() == Mask::Kind::Values) {
      EXPECT_FALSE(sliced.values()->has_slices());
      EXPECT_FALSE(sliced.values()->has_indices());
    }
    const uint64_t inner = (end - start) / 2;
    EXPECT_EQ(bools_of(sliced.slice(inner, end - start)), bools_of(a_bits.slice(start + inner, end)));

    std::vector<uint64_t> positions;
    for (int i = 0; i < 6; ++i) positions.push_back(rng() % (len + 1));
    positions.push_back(len);
    std::sort(positions.begin(), positions.end());
    EXPECT_EQ(a.true_counts_before(positions), a_bits.true_counts_before(positions));

    std::vector<bool> both(len);
    const std::vector<bool> x = bools_of(a_bits);
    const std::vector<bool> y = bools_of(b_bits);
    for (uint64_t i = 0; i < len; ++i) both[i] = x[i] && y[i];
    EXPECT_EQ(bools_of(a & b), both);
    EXPECT_EQ(bools_of(Mask(a) & b), both);
    EXPECT_EQ(bools_of(a & b_bits), both);
    EXPECT_EQ(bools_of(Mask(a_bits) & b), both);
    EXPECT_EQ((a & b).true_count(), test::count_true(both));
  }
}

TEST(MaskRuns, RunsAtTheEdgesOfASlice) {
  // Rows 2..5 and 8..10 of 12.
  const Mask m = Mask::from_slices(12, {{2, 5}, {8, 10}});
  struct Case {
    uint64_t start, end;
    std::vector<bool> rows;
  };
  const Case cases[] = {
      {0, 2, {false, false}},          // before the first run
      {2, 5, {true, true, true}},      // exactly one run
      {5, 8, {false, false, false}},   // between runs
      {4, 9, {true, false, false, false, true}},
      {10, 12, {false, false}},        // after the last run
      {3, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
    const Mask s = m.slice(c.start, c.end);
    EXPECT_EQ(s.len(), c.end - c.start);
    EXPECT_EQ(bools_of(s), c.rows);
  }
  EXPECT_TRUE(m.slice(2, 5).all_true());
  EXPECT_TRUE(m.slice(5, 8).all_false());
  EXPECT_EQ(m.true_counts_before(std::vector<uint64_t>{0, 2, 3, 5, 9, 12}),
            (std::vector<uint64_t>{0, 0, 1, 3, 4, 5}));
}

// Millions of rows: the bits are laid over fresh pages, set only in the runs.
TEST(MaskRuns, LargeMasksHaveExactlyTheBitsOfTheirRuns) {
  const uint64_t len = 3'000'000;
  const std::vector<MaskSlice> runs{{5, 70}, {1'000'003, 2'500'000}, {2'999'990, len}};
  const Mask m = Mask::from_slices(len, runs);
  const BitBuffer& bits = m.values()->bit_buffer();
  EXPECT_EQ(bits.len(), len);
  EXPECT_EQ(bits.true_count(), m.true_count());
  for (const MaskSlice& run : runs) {
    SCOPED_TRACE(testing::Message() << run.first << ".." << run.second);
    if (run.first > 0) {
      EXPECT_FALSE(bits.value(run.first - 1));
    }
    EXPECT_TRUE(bits.value(run.first));
    EXPECT_TRUE(bits.value(run.second - 1));
    if (run.second < len) {
      EXPECT_FALSE(bits.value(run.second));
    }
    EXPECT_EQ(bits.true_count_range(run.first, run.second), run.second - run.first);
  }
  // Shared copies outlive the mask that made the bits.
  const BitBuffer kept = Mask(m).into_bit_buffer();
  const Mask other = Mask::from_slices(len, {{60, 1'000'010}});
  EXPECT_EQ((m & other).true_count(), 10u + 7u);
  EXPECT_EQ(Mask::from_buffer(kept).true_count(), m.true_count());
}

}  // namespace
}  // namespace tarnel
