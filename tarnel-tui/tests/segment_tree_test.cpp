// The per-column segment map: names, row ranges, byte gaps and the corrupt
// segment ids that must never be indexed.
#include <gtest/gtest.h>

#include "tarnel/testing/layouts.hpp"
#include "tarnel/tui/segment_tree.hpp"

namespace tarnel::tui {
namespace {

using tarnel::testing::chunked;
using tarnel::testing::flat;
using tarnel::testing::i32;
using tarnel::testing::struct_of;

std::vector<SegmentSpec> specs(std::vector<std::pair<uint64_t, uint32_t>> ranges) {
  std::vector<SegmentSpec> out;
  for (auto [offset, length] : ranges) out.push_back({offset, length, Alignment()});
  return out;
}

TEST(SegmentTree, ColumnsChunksAndGaps) {
  // a: one flat segment; b: three chunks whose segments lie out of order.
  LayoutRef b = chunked(i32(false), {flat(i32(false), 4, 3), flat(i32(false), 6, 1), flat(i32(false), 0, 2)});
  LayoutRef root = struct_of({{"a", flat(i32(false), 10, 0)}, {"b", b}});
  auto spec_list = specs({{0, 8}, {40, 10}, {50, 0}, {20, 5}});
  auto columns = column_segments(build_segment_tree(root, spec_list));
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].name, "a");
  ASSERT_EQ(columns[0].segments.size(), 1u);
  EXPECT_EQ(columns[0].segments[0].name, "<unnamed>");
  EXPECT_EQ(columns[0].segments[0].row_count, 10u);

  EXPECT_EQ(columns[1].name, "b");
  ASSERT_EQ(columns[1].segments.size(), 3u);
  // By byte offset: chunk 0 at 20, chunk 1 at 40 (15 bytes after 25), chunk 2 at 50.
  EXPECT_EQ(columns[1].segments[0].name, "[0]");
  EXPECT_EQ(columns[1].segments[0].byte_gap, 0u);
  EXPECT_EQ(columns[1].segments[1].name, "[1]");
  EXPECT_EQ(columns[1].segments[1].row_offset, 4u);
  EXPECT_EQ(columns[1].segments[1].byte_gap, 15u);
  EXPECT_EQ(columns[1].segments[2].name, "[2]");
  EXPECT_EQ(columns[1].segments[2].row_offset, 10u);
  EXPECT_EQ(columns[1].segments[2].byte_gap, 0u);
}

TEST(SegmentTree, RootLevelSegmentsAreNotListed) {
  LayoutRef root = flat(i32(false), 3, 0);
  auto columns = column_segments(build_segment_tree(root, specs({{0, 4}})));
  EXPECT_TRUE(columns.empty());
  EXPECT_EQ(segments_json(columns).dump(2), "{\n  \"columns\": []\n}");
}

TEST(SegmentTree, NestedStructColumnsAreDotted) {
  LayoutRef inner = struct_of({{"x", flat(i32(false), 2, 0)}, {"y", flat(i32(false), 2, 1)}});
  auto tree = build_segment_tree(struct_of({{"s", inner}}), specs({{0, 4}, {4, 4}}));
  EXPECT_EQ(tree.column_order, (std::vector<std::string>{"s", "s.x", "s.y"}));
  auto columns = column_segments(std::move(tree));
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_TRUE(columns[0].segments.empty());
}

// Equal column names share one list, sorted together and listed once, at the
// place the name was first met.
TEST(SegmentTree, ColumnsOfOneNameAreMerged) {
  LayoutRef root = struct_of({{"a.b", flat(i32(false), 2, 1)}, {"a", struct_of({{"b", flat(i32(false), 2, 0)}})}});
  SegmentTree tree = build_segment_tree(root, specs({{0, 4}, {10, 4}}));
  EXPECT_EQ(tree.column_order, (std::vector<std::string>{"a.b", "a", "a.b"}));
  auto columns = column_segments(std::move(tree));
  ASSERT_EQ(columns.size(), 2u);
  EXPECT_EQ(columns[0].name, "a.b");
  ASSERT_EQ(columns[0].segments.size(), 2u);
  EXPECT_EQ(columns[0].segments[0].byte_offset, 0u);
  EXPECT_EQ(columns[0].segments[1].byte_offset, 10u);
  EXPECT_EQ(columns[0].segments[1].byte_gap, 6u);
  EXPECT_EQ(columns[1].name, "a");
  EXPECT_TRUE(columns[1].segments.empty());
}

// Every struct chunk repeats the columns; the chunk row offsets carry
// through the fields, so rows count from the start of the file.
TEST(SegmentTree, ChunksOfStructsShareTheirColumns) {
  LayoutRef first = struct_of({{"a", flat(i32(false), 2, 0)}});
  LayoutRef second = struct_of({{"a", flat(i32(false), 3, 1)}});
  LayoutRef root = chunked(first->dtype(), {first, second});
  SegmentTree tree = build_segment_tree(root, specs({{0, 8}, {8, 12}}));
  EXPECT_EQ(tree.column_order, (std::vector<std::string>{"a", "a"}));
  auto columns = column_segments(std::move(tree));
  ASSERT_EQ(columns.size(), 1u);
  ASSERT_EQ(columns[0].segments.size(), 2u);
  EXPECT_EQ(columns[0].segments[0].row_offset, 0u);
  EXPECT_EQ(columns[0].segments[0].row_count, 2u);
  EXPECT_EQ(columns[0].segments[1].row_offset, 2u);
  EXPECT_EQ(columns[0].segments[1].row_count, 3u);
  EXPECT_EQ(columns[0].segments[1].name, "<unnamed>");
}

// The gap follows the previous segment in offset order only: equal offsets
// keep their filing order, a segment inside the previous one has no gap and
// moves the running end back to its own end, and a segment after one that
// ends at byte 0 has no gap.
TEST(SegmentTree, GapsFollowThePreviousSegmentByOffset) {
  LayoutRef a = chunked(i32(false), {flat(i32(false), 1, 0), flat(i32(false), 1, 1), flat(i32(false), 1, 2),
                                     flat(i32(false), 1, 3), flat(i32(false), 1, 4)});
  LayoutRef zero = chunked(i32(false), {flat(i32(false), 4, 5), flat(i32(false), 1, 6)});
  auto columns = column_segments(build_segment_tree(
      struct_of({{"a", a}, {"zero", zero}}), specs({{100, 50}, {100, 10}, {120, 5}, {130, 4}, {40, 0}, {0, 0}, {9, 1}})));
  ASSERT_EQ(columns.size(), 2u);
  std::vector<std::pair<std::string, uint64_t>> rows;
  for (const SegmentRow& row : columns[0].segments) rows.emplace_back(row.name, row.byte_gap);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, uint64_t>>{
                      {"[4]", 0}, {"[0]", 60}, {"[1]", 0}, {"[2]", 10}, {"[3]", 5}}));
  ASSERT_EQ(columns[1].segments.size(), 2u);
  EXPECT_EQ(columns[1].segments[1].byte_gap, 0u);
}

TEST(SegmentTree, SegmentIdPastTheFooterIsCorrupt) {
  LayoutRef root = struct_of({{"a", flat(i32(false), 1, 0)}, {"b", flat(i32(false), 1, 7)}});
  std::optional<TarnelError> corrupt;
  auto tree = build_segment_tree(root, specs({{0, 4}}), &corrupt);
  ASSERT_TRUE(corrupt.has_value());
  EXPECT_NE(corrupt->to_string().find("SegmentId(7)"), std::string::npos) << corrupt->to_string();
  // What was filed before the corrupt layout stays.
  EXPECT_EQ(tree.segments_by_column["a"].size(), 1u);
}

TEST(SegmentTree, JsonKeysInOrder) {
  LayoutRef root = struct_of({{"a", flat(i32(false), 5, 0)}});
  auto spec_list = std::vector<SegmentSpec>{{64, 20, *Alignment::from_exponent(3)}};
  EXPECT_EQ(segments_json(column_segments(build_segment_tree(root, spec_list))).dump(2), R"({
  "columns": [
    {
      "name": "a",
      "segments": [
        {
          "name": "<unnamed>",
          "row_offset": 0,
          "row_count": 5,
          "byte_offset": 64,
          "byte_length": 20,
          "alignment": 8,
          "byte_gap": 0
        }
      ]
    }
  ]
})");
}

}  // namespace
}  // namespace tarnel::tui
