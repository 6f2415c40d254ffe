#include <gtest/gtest.h>

#include <vector>

#include "tarnel/scan/split_by.hpp"

namespace tarnel {
namespace {

TEST(SplitBy, RowCountCutsEveryNRowsAndEndsAtTheEnd) {
  struct Case {
    uint64_t step, start, end;
    std::vector<uint64_t> points;
  };
  const Case cases[] = {
      {3, 0, 10, {0, 3, 6, 9, 10}},
      {3, 5, 5, {5}},
      {3, 7, 4, {4}},
      {10, 0, 10, {0, 10}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(row_count_splits(c.step, RowRange{c.start, c.end}), c.points) << c.step << " over " << c.start << ".." << c.end;
  }
}

TEST(SplitBy, LongLayoutGapsAreCutIntoNearEqualParts) {
  struct Case {
    std::vector<uint64_t> in, out;
  };
  const Case cases[] = {
      {{0, 100'000}, {0, 100'000}},
      {{0, 100'001}, {0, 50'001, 100'001}},
      {{0, 250'000}, {0, 83'334, 166'668, 250'000}},
      {{0, 100'000, 200'000}, {0, 100'000, 200'000}},
      {{7}, {7}},
  };
  for (const Case& c : cases) EXPECT_EQ(subdivide_long_splits(c.in), c.out);
}

TEST(SplitByDeathTest, ZeroRowsPerSplitIsAProgrammingError) {
  EXPECT_DEATH((void)SplitBy::row_count(0), "step must not be zero");
}

}  // namespace
}  // namespace tarnel
