/*
 * Draws an optional header and then the body rows from the selection's offset down. The column
 * rectangles are computed once per render and shared by the header and all rows, which keeps the
 * cells aligned.
 */
#include "browse/widgets/table.hpp"

namespace tarnel::tui::browse {
namespace {

void draw_row(CellBuffer& buffer, const std::vector<Rect>& columns, uint16_t y, const TableRow& row) {
  // front and back below need at least one column.
  if (columns.empty()) return;
  const Rect line{columns.front().x, y, static_cast<uint16_t>(columns.back().right() - columns.front().x), 1};
  // Set before the cells are drawn, and covers the gaps between columns too.
  buffer.set_style(line, row.style);
  for (size_t c = 0; c < columns.size() && c < row.cells.size(); ++c)
    draw_line(buffer, columns[c].x, y, row.cells[c], columns[c].right());
}

}  // namespace

void Table::render(const Rect& rect, CellBuffer& buffer, SelectionState* state) const {
  const Rect area = rect.intersection(buffer.area());
  SelectionState none;
  SelectionState& selection = state ? *state : none;
  const uint16_t header_rows = header ? 1 : 0;
  const uint16_t body_height = area.height > header_rows ? static_cast<uint16_t>(area.height - header_rows) : 0;
  // Fitted to the height without the header, so the selected row is not scrolled out below the
  // body.
  selection.fit(rows.size(), body_height);
  if (area.empty()) return;
  const std::vector<Rect> columns = split_horizontal({area.x, area.y, area.width, 1}, widths, column_spacing);
  uint16_t y = area.y;
  if (header) draw_row(buffer, columns, y++, *header);
  for (uint64_t r = selection.offset; r < rows.size() && y < area.bottom(); ++r, ++y) {
    draw_row(buffer, columns, y, rows[r]);
    // Spans the whole area, even where the columns end earlier.
    if (selection.selected == r) buffer.set_style({area.x, y, area.width, 1}, highlight);
  }
}

}  // namespace tarnel::tui::browse
