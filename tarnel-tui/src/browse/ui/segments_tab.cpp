/*
 * Draws the Segments tab from a grid that is built on the first draw and then kept in the state.
 * Positions are computed again only when the area has another size; scrolling just changes the
 * offsets with which the tree of nodes is walked. The walk clips each node to its parent, and the
 * two scrollbars go on top at the end.
 */
#include <algorithm>
#include <optional>

#include "browse/ui/render.hpp"
#include "browse/widgets/block.hpp"
#include "browse/widgets/paragraph.hpp"
#include "tarnel/tui/segment_tree.hpp"

namespace tarnel::tui::browse {
namespace {

// Subtraction that stops at zero, since an unsigned difference below zero would wrap to a huge
// offset.
uint64_t less(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

uint16_t clamp16(uint64_t v) { return static_cast<uint16_t>(std::min<uint64_t>(v, 65535)); }

// A node entirely scrolled past is skipped; one that begins before the
// remaining offset is drawn against its parent's edge at full size, and its
// children get the rest of the offset.
void render_segment_node(const MapNode& node, uint64_t h, uint64_t v, const Rect& parent, CellBuffer& buffer) {
  if (node.has_contents && !node.lines.empty() &&
      (h > uint64_t{node.x} + node.width + node.scroll_width || v > uint64_t{node.y} + node.height + node.scroll_height))
    return;
  const uint64_t left = uint64_t{parent.x} + less(node.x, h);
  const uint64_t top = uint64_t{parent.y} + less(node.y, v);
  const uint16_t x = clamp16(left), y = clamp16(top);
  // Limits the size so that x + width and y + height still fit in 16 bits.
  const Rect own{x, y, static_cast<uint16_t>(std::min<uint64_t>(node.width, 65535u - x)),
                 static_cast<uint16_t>(std::min<uint64_t>(node.height, 65535u - y))};
  const Rect rect = own.intersection(parent);
  if (rect.empty()) return;
  // A column's frame waits until its boxes are drawn, because they would otherwise paint over its
  // border and title.
  std::optional<Block> later;
  if (node.has_contents) {
    buffer.reset(rect);
    Block block;
    block.title = Line(node.title);
    if (!node.lines.empty()) {
      block.render(rect, buffer);
      std::vector<Line> lines(node.lines.begin(), node.lines.end());
      Paragraph{std::move(lines), true, true}.render(block.inner(rect), buffer);
    } else {
      later = std::move(block);
    }
  }
  // The child gets what the node's own position has not used up. With h = 50, the column at x = 40
  // is drawn at the left edge and passes 10 on to its boxes, while the column at x = 80 is drawn
  // at 30 and passes on 0. Passing rect as the parent clips the children to the visible part of
  // this node.
  for (const MapNode& child : node.children) render_segment_node(child, less(h, node.x), less(v, node.y), rect, buffer);
  if (later) later->render(rect, buffer);
}

}  // namespace

void render_segments_tab(AppState& app, const Rect& area, CellBuffer& buffer) {
  SegmentMapState& map = app.segments_view;
  if (!map.grid) {
    const FileLayout& footer = app.cursor.footer();
    map.grid = build_segment_grid(build_segment_tree(footer.root, *footer.segment_specs));
  }
  // The stored size starts as 0 x 0, so the first draw into a real area always lays the grid out.
  if (area.width != map.last_area_size.width || area.height != map.last_area_size.height) {
    lay_out_segment_grid(*map.grid, area.width, area.height);
    map.last_area_size = {area.width, area.height};
    map.max_horizontal_offset = map.grid->root.scroll_width;
    map.max_vertical_offset = map.grid->root.scroll_height;
    map.horizontal_scrollbar = {map.max_horizontal_offset, map.horizontal_offset, area.width};
    map.vertical_scrollbar = {map.max_vertical_offset, map.vertical_offset, area.height};
  }
  render_segment_node(map.grid->root, map.horizontal_offset, map.vertical_offset, area, buffer);
  Scrollbar{false, "◄", "►", "═", "█"}.render(area, buffer, map.horizontal_scrollbar);
  // The vertical bar leaves out the first and last rows. Under two rows, height - 2 would go
  // negative and wrap in the cast, so the bar gets no height.
  const Rect side = area.height < 2 ? Rect{area.x, area.y, area.width, 0}
                                    : Rect{area.x, static_cast<uint16_t>(area.y + 1), area.width,
                                           static_cast<uint16_t>(area.height - 2)};
  Scrollbar{true, "▲", "▼", "║", "█"}.render(side, buffer, map.vertical_scrollbar);
}

}  // namespace tarnel::tui::browse
