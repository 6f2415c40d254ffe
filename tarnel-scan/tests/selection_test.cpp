/*
 * Checks how a selection of rows, given as indices, ranges or a bitmap to keep or leave out,
 * becomes a mask for one half-open row range. Tables of cases feed each selection to
 * `mask_for_range`, and the set positions plus the returned offset are turned back into absolute
 * row numbers to compare. The same cases hold `count_in` to the mask's answer. Further tests cover
 * the bounds a selection gives a scan, the bitmap's own counting around 2^32 and 2^64, and the
 * stops for index lists that are out of order or repeat a row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <tarnel/testing/stops.hpp>

#include "tarnel/scan/selection.hpp"

namespace tarnel {
namespace {

RowBitmap bitmap_of(std::initializer_list<uint64_t> rows) {
  RowBitmap bitmap;
  for (uint64_t row : rows) bitmap.add(row);
  return bitmap;
}

// `end` is exclusive, so (5, 10) sets rows 5 to 9.
RowBitmap bitmap_of_range(uint64_t start, uint64_t end) {
  RowBitmap bitmap;
  bitmap.add_range(start, end);
  return bitmap;
}

// The selected rows of a mask, as absolute row numbers.
std::vector<uint64_t> rows_of(const RangeMask& m) {
  std::vector<uint64_t> rows;
  // `rank(n)` is the position of the n-th set row within the mask, not within the file, so the
  // offset has to be added: offset 5 with positions 2 and 4 gives rows 7 and 9.
  for (uint64_t n = 0; n < m.mask.true_count(); ++n) rows.push_back(m.row_offset + m.mask.rank(n));
  return rows;
}

TEST(Selection, MasksForARange) {
  struct Case {
    std::string name;
    Selection selection;
    uint64_t start, end;
    // An empty or inverted range expects length 0 and offset 0, not an offset of `start`.
    uint64_t len, offset;
    std::vector<uint64_t> rows;
    // The kind is checked as well as the rows: a mask that ends up with all or none of its rows
    // must be AllTrue or AllFalse, not Values with uniform bits.
    Mask::Kind kind;
  };
  // Most cases ask for 5..10, so a selected row 10 must stay out and row 5 must stay in. Ranges
  // are clipped to what is asked: 0..6, 7..8 and 9..20 leave rows 5, 7 and 9. The cases near 2^32
  // would fail if row numbers were cut to 32 bits.
  const Case cases[] = {
      {"empty range", Selection::include_indices({7}), 7, 7, 0, 0, {}, Mask::Kind::AllFalse},
      {"inverted range", Selection::all(), 9, 4, 0, 0, {}, Mask::Kind::AllFalse},
      {"all", Selection::all(), 5, 10, 5, 5, {5, 6, 7, 8, 9}, Mask::Kind::AllTrue},
      {"some indices", Selection::include_indices({2, 7, 9}), 5, 10, 5, 5, {7, 9}, Mask::Kind::Values},
      {"few indices in many rows", Selection::include_indices({2, 3, 4, 700, 999, 1200}), 3, 1000, 997, 3,
       {3, 4, 700, 999}, Mask::Kind::Values},
      {"every index", Selection::include_indices({5, 6, 7, 8, 9}), 5, 10, 5, 5, {5, 6, 7, 8, 9}, Mask::Kind::AllTrue},
      {"the end is outside", Selection::include_indices({10, 11}), 5, 10, 5, 5, {}, Mask::Kind::AllFalse},
      {"before the range", Selection::include_indices({1, 3}), 5, 10, 5, 5, {}, Mask::Kind::AllFalse},
      {"around the range", Selection::include_indices({1, 12}), 5, 10, 5, 5, {}, Mask::Kind::AllFalse},
      {"no index", Selection::include_indices({}), 5, 10, 5, 5, {}, Mask::Kind::AllFalse},
      {"excluded index", Selection::exclude_indices({7}), 5, 10, 5, 5, {5, 6, 8, 9}, Mask::Kind::Values},
      {"nothing excluded", Selection::exclude_indices({}), 5, 10, 5, 5, {5, 6, 7, 8, 9}, Mask::Kind::AllTrue},
      {"ranges cut at both ends", Selection::include_ranges({{0, 6}, {7, 8}, {9, 20}}), 5, 10, 5, 5, {5, 7, 9},
       Mask::Kind::Values},
      {"a range covering all", Selection::include_ranges({{0, 100}}), 5, 10, 5, 5, {5, 6, 7, 8, 9}, Mask::Kind::AllTrue},
      {"ranges between", Selection::include_ranges({{0, 5}, {10, 12}}), 5, 10, 5, 5, {}, Mask::Kind::AllFalse},
      {"no range", Selection::include_ranges({}), 5, 10, 5, 5, {}, Mask::Kind::AllFalse},
      {"rows above 2^32", Selection::include_indices({(1ull << 32) + 1}), 1ull << 32, (1ull << 32) + 3, 3, 1ull << 32,
       {(1ull << 32) + 1}, Mask::Kind::Values},
      {"bitmap elsewhere", Selection::include_bitmap(bitmap_of({100, 200})), 0, 50, 50, 0, {}, Mask::Kind::AllFalse},
      {"some of a bitmap", Selection::include_bitmap(bitmap_of({2, 7, 9, 10})), 5, 10, 5, 5, {7, 9},
       Mask::Kind::Values},
      {"a bitmap covering all", Selection::include_bitmap(bitmap_of_range(0, 100)), 5, 10, 5, 5, {5, 6, 7, 8, 9},
       Mask::Kind::AllTrue},
      {"empty bitmap", Selection::include_bitmap(RowBitmap()), 5, 10, 5, 5, {}, Mask::Kind::AllFalse},
      {"excluded by bitmap", Selection::exclude_bitmap(bitmap_of({7, 30})), 5, 10, 5, 5, {5, 6, 8, 9},
       Mask::Kind::Values},
      {"bitmap excluding all", Selection::exclude_bitmap(bitmap_of_range(5, 10)), 5, 10, 5, 5, {},
       Mask::Kind::AllFalse},
      {"bitmap excluding none", Selection::exclude_bitmap(bitmap_of({1, 10})), 5, 10, 5, 5, {5, 6, 7, 8, 9},
       Mask::Kind::AllTrue},
      {"bitmap across the 2^32 boundary", Selection::include_bitmap(bitmap_of_range((1ull << 32) - 2, (1ull << 32) + 1)),
       (1ull << 32) - 1, (1ull << 32) + 3, 4, (1ull << 32) - 1, {(1ull << 32) - 1, 1ull << 32}, Mask::Kind::Values},
      {"bitmap excluding across 2^32", Selection::exclude_bitmap(bitmap_of({(1ull << 32) - 1, (1ull << 32) + 1})),
       (1ull << 32) - 1, (1ull << 32) + 2, 3, (1ull << 32) - 1, {1ull << 32}, Mask::Kind::Values},
  };
  for (const Case& c : cases) {
    const RangeMask m = c.selection.mask_for_range(c.start, c.end);
    EXPECT_EQ(m.mask.len(), c.len) << c.name;
    EXPECT_EQ(m.row_offset, c.offset) << c.name;
    EXPECT_EQ(m.mask.kind(), c.kind) << c.name;
    EXPECT_EQ(rows_of(m), c.rows) << c.name;
    // Counting has to agree with the mask for every case, including 0 for the empty and inverted
    // ranges.
    EXPECT_EQ(c.selection.count_in(c.start, c.end), c.rows.size()) << c.name;
  }
}

TEST(Selection, RowBoundsNarrowOnlyInclusions) {
  struct Case {
    std::string name;
    Selection selection;
    // No value means the selection does not narrow the scan, which differs from 0..0, where
    // nothing is to be read.
    std::optional<RowRange> bounds;
  };
  // Bounds run from the first kept row to one past the last, gaps included: ranges 3..4 and 8..12
  // give 3..12. An empty index list gives no bounds, while an empty range list or bitmap gives
  // 0..0. Exclusions give none, since rows outside the listed ones are kept.
  const Case cases[] = {
      {"all", Selection::all(), std::nullopt},
      {"indices", Selection::include_indices({5, 9}), RowRange{5, 10}},
      {"no index", Selection::include_indices({}), std::nullopt},
      {"excluded indices", Selection::exclude_indices({5, 9}), std::nullopt},
      {"ranges", Selection::include_ranges({{3, 4}, {8, 12}}), RowRange{3, 12}},
      {"no range", Selection::include_ranges({}), RowRange{0, 0}},
      {"bitmap", Selection::include_bitmap(bitmap_of({4, (1ull << 33) + 2})), RowRange{4, (1ull << 33) + 3}},
      {"empty bitmap", Selection::include_bitmap(RowBitmap()), RowRange{0, 0}},
      {"excluding bitmap", Selection::exclude_bitmap(bitmap_of({4})), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.selection.row_bounds(), c.bounds) << c.name;
}

TEST(RowBitmap, CountsAndListsMembersOfARange) {
  RowBitmap bitmap;
  // Five rows: three below 2^32 and two from it on. Row 7 brings the count to 6.
  bitmap.add_range((1ull << 32) - 3, (1ull << 32) + 2);  // spans two blocks
  bitmap.add(7);
  EXPECT_EQ(bitmap.cardinality(), 6u);
  EXPECT_TRUE(bitmap.contains((1ull << 32) + 1));
  EXPECT_FALSE(bitmap.contains((1ull << 32) + 2));
  // Row 7 and the three rows just below 2^32; the end is exclusive, so row 2^32 is not counted.
  EXPECT_EQ(bitmap.count_in(0, 1ull << 32), 4u);
  EXPECT_EQ(bitmap.count_in(8, 8), 0u);
  // Positions are relative to the start of the range: rows 2^32 - 1, 2^32 and 2^32 + 1 become 0, 1
  // and 2.
  EXPECT_EQ(bitmap.positions_in((1ull << 32) - 1, (1ull << 32) + 5), (std::vector<uint64_t>{0, 1, 2}));
  const RowBitmap copy = bitmap;  // copies are independent
  bitmap.add(9);
  EXPECT_EQ(copy.cardinality(), 6u);
  RowBitmap top;
  // The exclusive end leaves UINT64_MAX itself out, so the members are the two rows before it.
  top.add_range(UINT64_MAX - 2, UINT64_MAX);  // the last block ends at 2^64
  EXPECT_EQ(top.cardinality(), 2u);
  EXPECT_EQ(top.positions_in(UINT64_MAX - 3, UINT64_MAX), (std::vector<uint64_t>{1, 2}));
}

TEST(SelectionDeathTest, IndicesOutOfOrderStopWhenTheirRangeIsAsked) {
  // Dense and sparse lists build their masks apart; both stop alike, the
  // whole stretch checked for order before repeats, and a stretch the
  // searches picked below the range as an underflow.
  struct Case {
    // In {100, 100, 50} the repeat comes first, yet the order error is the one reported. In {8, 6,
    // 9, 3, 7} the pair 8, 6 is already out of order, but row 3 lies below the start 5 and the
    // underflow is reported instead.
    std::vector<uint64_t> indices;
    uint64_t start, end;
    const char* report;
  } cases[] = {
      {{8, 6}, 5, 10, "Mask indices must be sorted"},
      {{6, 6}, 5, 10, "Mask indices must be unique"},
      {{900, 100}, 0, 100000, "Mask indices must be sorted"},
      {{100, 100}, 0, 100000, "Mask indices must be unique"},
      {{100, 100, 50}, 0, 100000, "Mask indices must be sorted"},
      {{8, 6, 9, 3, 7}, 5, 10, "Other error: index underflow, range: 5..10, idx: 3"},
      {{80000, 60000, 90000, 3, 70000}, 50000, 100000, "Other error: index underflow, range: 50000..100000, idx: 3"},
  };
  for (const Case& c : cases) {
    for (const bool excluded : {false, true}) {
      // Built outside the stop check: a selection accepts a bad list, and the error shows only
      // when a mask is asked for.
      const Selection selection =
          excluded ? Selection::exclude_indices(c.indices) : Selection::include_indices(c.indices);
      EXPECT_STOPS(selection.mask_for_range(c.start, c.end), c.report) << c.report;
    }
  }
}

}  // namespace
}  // namespace tarnel
