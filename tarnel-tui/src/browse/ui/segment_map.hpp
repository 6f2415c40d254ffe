#pragma once
// The Segments tab's map: one 40-cell column per struct field, in it one box
// per segment. Positions are computed directly (no layout engine): columns
// side by side as tall as the area, boxes stacked from the top, 15 rows each,
// shrinking together toward 7 rows when a column cannot hold them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "browse/widgets/scrollbar.hpp"
#include "tarnel/tui/segment_tree.hpp"

namespace tarnel::tui::browse {

struct MapNode {
  // Relative to the parent.
  uint32_t x = 0, y = 0, width = 0, height = 0;
  // How far the content reaches beyond the node to the right and below.
  uint32_t scroll_width = 0, scroll_height = 0;
  bool has_contents = false;
  std::string title;
  std::vector<std::string> lines;
  std::vector<MapNode> children;
};

struct SegmentGrid {
  MapNode root;
};

struct SegmentMapState {
  std::optional<SegmentGrid> grid;
  ScrollbarState horizontal_scrollbar;
  ScrollbarState vertical_scrollbar;
  uint64_t vertical_offset = 0;
  uint64_t horizontal_offset = 0;
  uint64_t max_horizontal_offset = 0;
  uint64_t max_vertical_offset = 0;
  // The area of the last layout computation; another size lays the map out again.
  struct AreaSize {
    uint16_t width = 0, height = 0;
  };
  AreaSize last_area_size;
};

// The map's nodes from the walk's groups (sizes not yet laid out).
SegmentGrid build_segment_grid(const SegmentTree& tree);
// Places every node for an area of `width` x `height` cells.
void lay_out_segment_grid(SegmentGrid& grid, uint16_t width, uint16_t height);

}  // namespace tarnel::tui::browse
