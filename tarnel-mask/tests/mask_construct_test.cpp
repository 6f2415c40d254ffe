// Building masks: classification by count, positions, ranges and concatenation.
#include <gtest/gtest.h>

#include "mask_test_util.hpp"

namespace tarnel {
namespace {

using test::bools_of;
using test::mask_of;
using Kind = Mask::Kind;

// Zero rows satisfy both "none set" and "all set"; the first case fixes the answer as AllFalse. In
// the last case, counting the three set bits before the offset would give 3 + 1 = 4, the length,
// and turn a mixed mask into AllTrue.
TEST(MaskFromBuffer, ClassifiesByCount) {
  struct Case {
    const char* name;
    std::vector<bool> bits;
    uint64_t offset;
    Kind kind;
    uint64_t true_count;
  };
  const Case cases[] = {
      {"empty", {}, 0, Kind::AllFalse, 0},
      {"all clear", {false, false, false}, 0, Kind::AllFalse, 0},
      {"all set", {true, true, true, true, true}, 0, Kind::AllTrue, 5},
      {"all set, bytes beyond are clear", {true, true, true}, 5, Kind::AllTrue, 3},
      {"mixed", {true, false, true, false}, 0, Kind::Values, 2},
      // The set bits before the offset must not count.
      {"mixed at an offset", {false, false, true, false}, 3, Kind::Values, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mask mask = Mask::from_buffer(test::bits_of(c.bits, c.offset));
    EXPECT_EQ(mask.kind(), c.kind);
    EXPECT_EQ(mask.len(), c.bits.size());
    EXPECT_EQ(mask.true_count(), c.true_count);
    EXPECT_EQ(bools_of(mask), c.bits);
  }
}

// The count and density (1 / 4 = 0.25) are there from the start, while the lists of positions and
// runs stay absent until something asks for them.
TEST(MaskFromBuffer, ValuesRecordHasCountAndDensityAndNoLists) {
  const Mask mask = mask_of({true, false, false, false});
  ASSERT_EQ(mask.kind(), Kind::Values);
  EXPECT_EQ(mask.values()->true_count(), 1u);
  EXPECT_DOUBLE_EQ(mask.values()->density(), 0.25);
  EXPECT_FALSE(mask.values()->has_indices());
  EXPECT_FALSE(mask.values()->has_slices());
}

TEST(MaskFromIndices, BuildsFormsAndKeepsTheList) {
  EXPECT_TRUE(Mask::from_indices(4, {}).all_false());
  EXPECT_EQ(Mask::from_indices(4, {}).len(), 4u);
  EXPECT_TRUE(Mask::from_indices(3, {0, 1, 2}).all_true());
  // With no rows the count 0 also equals the length, and all false wins, as it does when building
  // from a buffer.
  EXPECT_TRUE(Mask::from_indices(0, {}).all_false());
  EXPECT_EQ(Mask::from_indices(0, {}).len(), 0u);
  EXPECT_DOUBLE_EQ(Mask::from_indices(5, {0, 2, 4}).values()->density(), 0.6);

  const Mask mask = Mask::from_indices(10, {1, 4, 9});
  ASSERT_EQ(mask.kind(), Kind::Values);
  EXPECT_EQ(mask.true_count(), 3u);
  // Must come before the call to indices(), which would fill a missing list and hide that the
  // given one was dropped.
  ASSERT_TRUE(mask.values()->has_indices());
  EXPECT_EQ(mask.values()->indices(), (std::vector<uint64_t>{1, 4, 9}));
  EXPECT_FALSE(mask.values()->has_slices());
  std::vector<bool> expected(10, false);
  expected[1] = expected[4] = expected[9] = true;
  EXPECT_EQ(bools_of(mask), expected);
}

TEST(MaskFromSlices, BuildsFormsAndKeepsTheList) {
  EXPECT_TRUE(Mask::from_slices(5, {{0, 5}}).all_true());
  // Neither range covers the mask alone; their lengths add up to 2 + 3 = 5, which equals the
  // length and makes it uniform.
  EXPECT_TRUE(Mask::from_slices(5, {{0, 2}, {2, 5}}).all_true());
  EXPECT_TRUE(Mask::from_slices(5, {}).all_false());

  // Touching ranges are accepted and kept apart.
  const Mask mask = Mask::from_slices(5, {{1, 3}, {3, 4}});
  ASSERT_EQ(mask.kind(), Kind::Values);
  EXPECT_EQ(mask.true_count(), 3u);
  // Asked before slices() is called, since that call would compute the runs if they were absent.
  // Runs computed from the bits would be the single (1, 4), so the two ranges below also show that
  // the given list was kept.
  ASSERT_TRUE(mask.values()->has_slices());
  EXPECT_EQ(mask.values()->slices(), (std::vector<MaskSlice>{{1, 3}, {3, 4}}));
  EXPECT_EQ(bools_of(mask), (std::vector<bool>{false, true, true, true, false}));
  // Positions computed later expand the given ranges.
  EXPECT_EQ(mask.values()->indices(), (std::vector<uint64_t>{1, 2, 3}));
}

// A concatenation without rows is all true, unlike an empty buffer or an empty position list,
// which give all false. That holds for no parts at all and for zero-length parts of either form.
TEST(MaskConcat, LaysPartsEndToEnd) {
  EXPECT_TRUE(Mask::concat({}).all_true());
  EXPECT_EQ(Mask::concat({}).len(), 0u);
  {
    std::vector<Mask> parts;
    parts.push_back(Mask::new_false(0));
    parts.push_back(Mask::new_true(0));
    const Mask m = Mask::concat(std::move(parts));
    EXPECT_TRUE(m.all_true());
    EXPECT_EQ(m.len(), 0u);
  }
  {
    std::vector<Mask> parts;
    parts.push_back(Mask::new_true(2));
    parts.push_back(Mask::new_true(3));
    const Mask m = Mask::concat(std::move(parts));
    EXPECT_TRUE(m.all_true());
    EXPECT_EQ(m.len(), 5u);
  }
  {
    std::vector<Mask> parts;
    parts.push_back(Mask::new_false(2));
    parts.push_back(Mask::new_false(0));
    // The empty part in the middle adds nothing: 2 + 0 + 7 = 9 rows, still uniform.
    parts.push_back(Mask::new_false(7));
    const Mask m = Mask::concat(std::move(parts));
    EXPECT_TRUE(m.all_false());
    EXPECT_EQ(m.len(), 9u);
  }
  {
    std::vector<Mask> parts;
    parts.push_back(Mask::new_false(2));
    // The explicit part starts at bit 5 of its own buffer but lands at row 2 of the result, so its
    // bits have to be moved. The count is 0 + 2 + 3 = 5 over 8 rows.
    parts.push_back(mask_of({true, false, true}, 5));
    parts.push_back(Mask::new_true(3));
    const Mask m = Mask::concat(std::move(parts));
    ASSERT_EQ(m.kind(), Kind::Values);
    EXPECT_EQ(bools_of(m), (std::vector<bool>{false, false, true, false, true, true, true, true}));
    EXPECT_EQ(m.true_count(), 5u);
  }
}

class MaskConstructDeathTest : public test::MaskDeathTest {};

TEST_F(MaskConstructDeathTest, FromIndicesRejectsBadLists) {
  EXPECT_STOPS(Mask::from_indices(5, {3, 1}), "Mask indices must be sorted");
  // Equal neighbours pass the sort check, so a repeated position gets its own message.
  EXPECT_STOPS(Mask::from_indices(5, {1, 1}), "Mask indices must be unique");
  // Order is checked over the whole list first.
  EXPECT_STOPS(Mask::from_indices(5, {1, 1, 0}), "Mask indices must be sorted");
  EXPECT_STOPS(Mask::from_indices(5, {7}), "index 7 exceeds len 5");
}

// A range is half-open and must hold at least one row: (2, 2) is empty, and (2, 6) ends beyond
// length 5.
TEST_F(MaskConstructDeathTest, FromSlicesRejectsBadLists) {
  const char* range_check = "assertion failed: vec.iter().all(|&(b, e)| b < e && e <= len)";
  EXPECT_STOPS(Mask::from_slices(5, {{2, 2}}), range_check);
  EXPECT_STOPS(Mask::from_slices(5, {{2, 6}}), range_check);
  // The range check covers the whole list before the order checks.
  EXPECT_STOPS(Mask::from_slices(5, {{3, 5}, {1, 2}, {4, 4}}), range_check);
  EXPECT_STOPS(Mask::from_slices(5, {{3, 5}, {1, 2}}), "Slices must be sorted, got (3, 5) and (1, 2)");
  // The starts ascend, 1 then 2, so the order check passes; the second range begins before the
  // first ends at 4.
  EXPECT_STOPS(Mask::from_slices(5, {{1, 4}, {2, 3}}), "Slices must be non-overlapping, got (1, 4) and (2, 3)");
}

}  // namespace
}  // namespace tarnel
