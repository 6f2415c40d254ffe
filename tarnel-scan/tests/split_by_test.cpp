/*
 * Checks how a scan's rows are cut into pieces: at a fixed row count, by subdividing long gaps
 * between layout split points, or as tight clusters of listed rows. The first two give ascending
 * split points, where neighbours bound one piece; the last gives half-open ranges, or no value
 * when clusters do not apply.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "tarnel/scan/split_by.hpp"

namespace tarnel {
namespace {

TEST(SplitBy, RowCountCutsEveryNRowsAndEndsAtTheEnd) {
  struct Case {
    uint64_t step, start, end;
    std::vector<uint64_t> points;
  };
  // The end is added even when the last piece is short, as 9..10 is, and is not repeated when a
  // step lands on it. An empty or inverted range gives just its end.
  const Case cases[] = {
      {3, 0, 10, {0, 3, 6, 9, 10}},
      {3, 5, 5, {5}},
      {3, 7, 4, {4}},
      {10, 0, 10, {0, 10}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(row_count_splits(c.step, RowRange{c.start, c.end}).value(), c.points) << c.step << " over " << c.start << ".." << c.end;
  }
}

TEST(SplitBy, LongLayoutGapsAreCutIntoNearEqualParts) {
  struct Case {
    std::vector<uint64_t> in, out;
  };
  // A gap of exactly 100,000 rows stays whole. 250,000 rows need three parts of at most 83,334, so
  // the last has 83,332.
  const Case cases[] = {
      {{0, 100'000}, {0, 100'000}},
      {{0, 100'001}, {0, 50'001, 100'001}},
      {{0, 250'000}, {0, 83'334, 166'668, 250'000}},
      {{0, 100'000, 200'000}, {0, 100'000, 200'000}},
      {{7}, {7}},
  };
  for (const Case& c : cases) EXPECT_EQ(subdivide_long_splits(c.in).value(), c.out);
}

TEST(SplitBy, ListedRowsInTightFarApartClustersAreReadAsTheClusters) {
  struct Case {
    const char* name;
    std::vector<uint64_t> rows;
    std::optional<std::vector<RowRange>> clusters;
  };
  using Ranges = std::vector<RowRange>;
  constexpr uint64_t kTop = std::numeric_limits<uint64_t>::max();
  // A cluster spans fewer than 4,000 rows and at least 49,999 unlisted rows separate it from the
  // next. One pair that fits neither rule rejects the whole list: 60,000 is too far from 50,000 to
  // join its cluster and too near 53,000 to start another. The last possible row gives no value,
  // as its exclusive end would not fit in 64 bits.
  const Case cases[] = {
      {"one cluster", {5, 10}, Ranges{{5, 11}}},
      {"a cluster of 3,999 rows", {0, 3'998}, Ranges{{0, 3'999}}},
      {"4,000 rows, too close to split", {0, 3'999}, std::nullopt},
      {"a gap of 49,999 rows", {0, 50'000}, Ranges{{0, 1}, {50'000, 50'001}}},
      {"a gap of 49,998 rows", {0, 49'999}, std::nullopt},
      {"clusters grow then close",
       {100, 200, 4'098, 60'000, 63'998, 200'000},
       Ranges{{100, 4'099}, {60'000, 63'999}, {200'000, 200'001}}},
      {"a late cluster too close", {0, 50'000, 53'000, 60'000}, std::nullopt},
      {"no rows", {}, Ranges{}},
      {"rows above 2^32", {uint64_t{1} << 33, (uint64_t{1} << 33) + 7}, Ranges{{uint64_t{1} << 33, (uint64_t{1} << 33) + 8}}},
      {"the last possible row", {kTop - 1, kTop}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(index_cluster_ranges(Selection::include_indices(c.rows), std::nullopt), c.clusters) << c.name;
  }
}

TEST(SplitBy, ClustersAreOnlyForListedRowsToKeepWithoutARowRange) {
  const std::vector<uint64_t> rows{5, 10};
  // Both rows lie inside 0..20, but giving any row range already rules clusters out.
  EXPECT_EQ(index_cluster_ranges(Selection::include_indices(rows), RowRange{0, 20}), std::nullopt);
  EXPECT_EQ(index_cluster_ranges(Selection::exclude_indices(rows), std::nullopt), std::nullopt);
  EXPECT_EQ(index_cluster_ranges(Selection::all(), std::nullopt), std::nullopt);
  RowBitmap bitmap;
  bitmap.add(5);
  EXPECT_EQ(index_cluster_ranges(Selection::include_bitmap(bitmap), std::nullopt), std::nullopt);
}

TEST(SplitByDeathTest, ZeroRowsPerSplitIsAProgrammingError) {
  EXPECT_DEATH((void)SplitBy::row_count(0), "step must not be zero");
}

}  // namespace
}  // namespace tarnel
