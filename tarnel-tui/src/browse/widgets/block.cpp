/*
 * Draws a frame with optional titles in its top and bottom edges. Later steps overwrite earlier
 * ones, so the order counts: edges, then corners, then titles.
 */
#include "browse/widgets/block.hpp"

namespace tarnel::tui::browse {
namespace {

void draw_title(CellBuffer& buffer, const Rect& area, uint16_t y, const Line& title, Align align) {
  if (area.width <= 2) return;
  const uint16_t room = static_cast<uint16_t>(area.width - 2);
  uint16_t x = static_cast<uint16_t>(area.x + 1);
  const size_t width = title.width();
  // With a width of 20 there is room for 18, so a title 8 wide starts 1 + 5 = 6 columns in. One
  // that does not fit starts at the left and is limited to the cell before the right corner.
  if (align == Align::Center && width < room) x = static_cast<uint16_t>(x + (room - width) / 2);
  draw_line(buffer, x, y, title, static_cast<uint16_t>(area.right() - 1));
}

}  // namespace

void Block::render(const Rect& rect, CellBuffer& buffer) const {
  // The frame is drawn around the part inside the buffer, so a block that reaches past it still
  // shows a closed border. The empty check also keeps the - 1 below from wrapping.
  const Rect area = rect.intersection(buffer.area());
  if (area.empty()) return;
  const uint16_t right = static_cast<uint16_t>(area.right() - 1);
  const uint16_t bottom = static_cast<uint16_t>(area.bottom() - 1);
  for (uint16_t x = area.x; x <= right; ++x) {
    buffer.set_string(x, area.y, border.horizontal, border_style);
    buffer.set_string(x, bottom, border.horizontal, border_style);
  }
  for (uint16_t y = area.y; y <= bottom; ++y) {
    buffer.set_string(area.x, y, border.vertical, border_style);
    buffer.set_string(right, y, border.vertical, border_style);
  }
  buffer.set_string(area.x, area.y, border.top_left, border_style);
  buffer.set_string(right, area.y, border.top_right, border_style);
  buffer.set_string(area.x, bottom, border.bottom_left, border_style);
  buffer.set_string(right, bottom, border.bottom_right, border_style);
  if (title) draw_title(buffer, area, area.y, *title, Align::Left);
  if (bottom_title) draw_title(buffer, area, bottom, *bottom_title, bottom_align);
}

}  // namespace tarnel::tui::browse
