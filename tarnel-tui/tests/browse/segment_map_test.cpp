// The Segments tab's map: box texts, gaps between neighbours, and where the
// columns and boxes land for an area.
#include <gtest/gtest.h>

#include "browse/ui/segment_map.hpp"

namespace tarnel::tui::browse {
namespace {

// Builds segment trees by hand and checks the grid made from them, first its texts and order, then
// its geometry. build_segment_grid() turns each listed column into a child of the root and each
// segment into a box below it; lay_out_segment_grid() then fills in sizes and scroll extents for
// an area, so it has to run second. Each segment made here covers rows 0 to 10, which is why the
// row text is the same in each box.
SegmentInfo segment(const char* name, uint64_t offset, uint32_t length, uint64_t align = 8) {
  return SegmentInfo{name, SegmentSpec{offset, length, Alignment(align)}, 0, 10};
}

TEST(SegmentMap, BoxesSortByOffsetAndShowSignedGaps) {
  SegmentTree tree;
  tree.column_order = {"a", "empty"};
  // Given out of offset order on purpose. A gap is a box's offset minus the end of the box just
  // before it, not the furthest end so far: late starts at 2000 and same_b ends at 1010, giving
  // 990, although same_a reaches 2000.
  tree.segments_by_column["a"] = {segment("late", 2000, 1500), segment("first", 0, 999), segment("same_a", 1000, 1000),
                                  segment("same_b", 1000, 10), segment("overlap", 2100, 100, 16)};
  tree.segments_by_column["empty"] = {};
  // Not in column_order, so it must give no column.
  tree.segments_by_column["root"] = {segment("hidden", 5, 5)};
  const SegmentGrid grid = build_segment_grid(tree);
  ASSERT_EQ(grid.root.children.size(), 2u);
  const MapNode& column = grid.root.children[0];
  struct Expect {
    const char* title;
    const char* bytes;
    const char* gap;
  };
  const Expect expected[] = {{"first", "Bytes: 0..999 (999 B)", "Byte gap: 0"},
                             {"same_a", "Bytes: 1000..2000 (1 kB)", "Byte gap: 1"},
                             {"same_b", "Bytes: 1000..1010 (10 B)", "Byte gap: -1000"},
                             {"late", "Bytes: 2000..3500 (1.50 kB)", "Byte gap: 990"},
                             {"overlap", "Bytes: 2100..2200 (100 B)", "Byte gap: -1400"}};
  ASSERT_EQ(column.children.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const MapNode& box = column.children[i];
    EXPECT_EQ(box.title, expected[i].title);
    ASSERT_EQ(box.lines.size(), 4u);
    EXPECT_EQ(box.lines[0], "Rows: 0..10 (10)");
    EXPECT_EQ(box.lines[1], expected[i].bytes);
    EXPECT_EQ(box.lines[3], expected[i].gap) << box.title;
  }
  EXPECT_EQ(column.children[4].lines[2], "Align: 16");
  EXPECT_EQ(grid.root.children[1].title, "empty");
  EXPECT_TRUE(grid.root.children[1].children.empty());
}

TEST(SegmentMap, LayoutShrinksBoxesTowardSevenRowsThenOverflows) {
  struct Case {
    uint16_t width, height;
    size_t boxes;
    uint32_t box_height;
    uint32_t max_h, max_v;
  };
  // Borders take two rows, and boxes share the rest within 7 to 15 rows each: at height 22, 20 / 4
  // = 5 is raised to 7, and 4 * 7 - 20 = 8 rows are left to scroll.
  const Case cases[] = {{80, 40, 2, 15, 0, 0},     // room for full boxes
                        {80, 32, 3, 10, 0, 0},     // 30 inner rows shared by three
                        {80, 22, 4, 7, 0, 8},      // 28 rows of boxes in 20, past the bottom
                        {30, 40, 1, 15, 10, 0}};   // a column wider than the area
  for (const Case& c : cases) {
    SegmentTree tree;
    tree.column_order = {"c"};
    for (size_t i = 0; i < c.boxes; ++i) tree.segments_by_column["c"].push_back(segment("s", i * 10, 10));
    SegmentGrid grid = build_segment_grid(tree);
    lay_out_segment_grid(grid, c.width, c.height);
    const MapNode& column = grid.root.children[0];
    EXPECT_EQ(column.width, 40u);
    EXPECT_EQ(column.height, c.height);
    for (const MapNode& box : column.children) {
      EXPECT_EQ(box.height, c.box_height) << c.height;
      // The column's 40 less its two border cells.
      EXPECT_EQ(box.width, 38u);
    }
    EXPECT_EQ(grid.root.scroll_width, c.max_h);
    EXPECT_EQ(grid.root.scroll_height, c.max_v) << c.height;
  }
}

}  // namespace
}  // namespace tarnel::tui::browse
