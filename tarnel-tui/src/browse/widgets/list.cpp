/*
 * Draws the rows from state.offset down that fit the clipped area, laying the highlight over the
 * selected row once its text is drawn.
 */
#include "browse/widgets/list.hpp"

namespace tarnel::tui::browse {

void List::render(const Rect& rect, CellBuffer& buffer, SelectionState& state) const {
  const Rect area = rect.intersection(buffer.area());
  // Before the empty check, so the selection is clamped even when nothing is drawn.
  state.fit(items.size(), area.height);
  if (area.empty()) return;
  for (uint64_t row = state.offset; row < items.size() && row - state.offset < area.height; ++row) {
    const uint16_t y = static_cast<uint16_t>(area.y + (row - state.offset));
    draw_line(buffer, area.x, y, items[row], area.right());
    if (state.selected == row) buffer.set_style({area.x, y, area.width, 1}, highlight);
  }
}

}  // namespace tarnel::tui::browse
