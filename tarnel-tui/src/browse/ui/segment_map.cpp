/*
 * Turns the segment tree into a grid of nodes, one column per group and one box per segment, and
 * then gives those nodes positions. Building fixes the texts and the order and needs no screen
 * size; layout overwrites only positions, sizes and scroll ranges, so it can run again on the same
 * grid whenever the area changes.
 */
#include "browse/ui/segment_map.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "browse/byte_size.hpp"

namespace tarnel::tui::browse {
namespace {

constexpr uint32_t kColumnWidth = 40;
constexpr double kBoxHeight = 15;
constexpr double kMinBoxHeight = 7;

std::string gap_text(uint64_t previous_end, const SegmentSpec& spec) {
  // The first box of a column has nothing before it and shows 0, wherever its segment begins.
  // After a segment that ends at 100, one at offset 128 shows 28 and one at 60 shows -40.
  if (previous_end == 0) return "0";
  // Two layouts of one column may share a segment: the overlap shows signed.
  if (spec.offset < previous_end) return fmt::format("-{}", previous_end - spec.offset);
  return fmt::format("{}", spec.offset - previous_end);
}

}  // namespace

SegmentGrid build_segment_grid(const SegmentTree& tree) {
  SegmentGrid grid;
  for (const std::string& group : tree.column_order) {
    MapNode column;
    column.has_contents = true;
    column.title = group;
    const auto found = tree.segments_by_column.find(group);
    if (found != tree.segments_by_column.end()) {
      // Sorts a copy, as the tree is const. Gaps make sense only in offset order, and the stable
      // sort keeps segments with equal offsets in the order they came.
      std::vector<SegmentInfo> records = found->second;
      std::stable_sort(records.begin(), records.end(),
                       [](const SegmentInfo& a, const SegmentInfo& b) { return a.spec.offset < b.spec.offset; });
      uint64_t previous_end = 0;
      for (const SegmentInfo& record : records) {
        MapNode box;
        box.has_contents = true;
        box.title = record.name;
        const uint64_t end = record.spec.offset + record.spec.length;
        // Having lines is also what tells a segment box from a column when the map is drawn.
        box.lines = {
            fmt::format("Rows: {}..{} ({})", record.row_offset, record.row_offset + record.row_count, record.row_count),
            fmt::format("Bytes: {}..{} ({})", record.spec.offset, end, byte_size_text(record.spec.length)),
            fmt::format("Align: {}", record.spec.alignment.bytes()),
            fmt::format("Byte gap: {}", gap_text(previous_end, record.spec))};
        column.children.push_back(std::move(box));
        previous_end = end;
      }
    }
    grid.root.children.push_back(std::move(column));
  }
  return grid;
}

void lay_out_segment_grid(SegmentGrid& grid, uint16_t width, uint16_t height) {
  MapNode& root = grid.root;
  root.width = width;
  root.height = height;
  uint32_t content_height = height;
  for (size_t c = 0; c < root.children.size(); ++c) {
    MapNode& column = root.children[c];
    column.x = static_cast<uint32_t>(c) * kColumnWidth;
    column.y = 0;
    column.width = kColumnWidth;
    column.height = height;
    const double inner = height > 2 ? height - 2.0 : 0.0;
    const size_t n = column.children.size();
    double box = kBoxHeight;
    // At height 52 there are 50 inner rows. Three boxes need 45 and keep 15 each; five would need
    // 75 and shrink to 10; ten would get 5, so they stay at 7 and the column scrolls.
    if (n > 0 && n * kBoxHeight > inner) box = std::max(kMinBoxHeight, inner / static_cast<double>(n));
    for (size_t i = 0; i < n; ++i) {
      MapNode& node = column.children[i];
      // Both edges are rounded from the running position, not the height, so each box ends where
      // the next begins. With a box height of 12.5 the edges are 1, 14, 26, 39 and 51.
      const auto top = static_cast<uint32_t>(std::lround(1 + box * static_cast<double>(i)));
      const auto bottom = static_cast<uint32_t>(std::lround(1 + box * static_cast<double>(i + 1)));
      node.x = 1;
      node.y = top;
      node.width = kColumnWidth - 2;
      node.height = bottom - top;
    }
    // The extra row is for the column's bottom border. Ten boxes of 7 rows end at 71, so reach is
    // 72 and a height of 52 leaves 20 rows to scroll.
    const uint32_t reach = n == 0 ? 0 : column.children.back().y + column.children.back().height + 1;
    column.scroll_height = reach > column.height ? reach - column.height : 0;
    content_height = std::max(content_height, reach);
  }
  const uint32_t content_width = static_cast<uint32_t>(root.children.size()) * kColumnWidth;
  root.scroll_width = content_width > width ? content_width - width : 0;
  root.scroll_height = content_height > height ? content_height - height : 0;
}

}  // namespace tarnel::tui::browse
