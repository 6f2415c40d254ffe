/*
 * Turns styled lines into rows and draws those that fall inside the clipped area. wrap_line takes
 * a line apart into one glyph per code point, picks the row ends by cell width and joins each
 * range into spans again. render counts rows across all lines, passing over the first `scroll` of
 * them.
 */
#include "browse/widgets/paragraph.hpp"

namespace tarnel::tui::browse {
namespace {

struct Glyph {
  std::string text;
  Style style;
  int width;
  bool blank;
};

std::vector<Glyph> glyphs(const Line& line) {
  std::vector<Glyph> out;
  for (const Span& span : line.spans) {
    // Converted before measuring, so the widths belong to the text that ends up in the rows.
    const std::string text = terminal_text(span.text);
    for (size_t pos = 0; pos < text.size();) {
      const size_t start = pos;
      const char32_t cp = next_code_point(text, pos);
      out.push_back({text.substr(start, pos - start), line.style.patched(span.style), code_point_width(cp), cp == ' '});
    }
  }
  return out;
}

// Neighbours of equal style share a span. The row's own style stays default because each glyph's
// style already includes the line's.
Line to_line(const std::vector<Glyph>& gs, size_t begin, size_t end) {
  Line line;
  for (size_t i = begin; i < end; ++i) {
    if (!line.spans.empty() && line.spans.back().style == gs[i].style) {
      line.spans.back().text += gs[i].text;
    } else {
      line.spans.push_back({gs[i].text, gs[i].style});
    }
  }
  return line;
}

}  // namespace

std::vector<Line> wrap_line(const Line& line, uint16_t width, bool trim) {
  const std::vector<Glyph> gs = glyphs(line);
  std::vector<Line> rows;
  if (width == 0) return rows;
  size_t start = 0;
  // Gives an empty line its one row, and keeps the leading blanks of the first row when trimming.
  bool first = true;
  while (start < gs.size() || first) {
    if (!first && trim) {
      while (start < gs.size() && gs[start].blank) ++start;
      if (start >= gs.size()) break;
    }
    first = false;
    size_t end = start;
    size_t used = 0;
    size_t last_break = 0;  // one past the last blank that fits
    while (end < gs.size() && used + static_cast<size_t>(gs[end].width) <= width) {
      used += static_cast<size_t>(gs[end].width);
      if (gs[end].blank) last_break = end + 1;
      ++end;
    }
    // Moves a split word to the next row: "ab cd" at width 4 stops before "d", goes back to 3 and
    // gives "ab " and "cd". A word without a blank before it in the row is cut at the width.
    if (end < gs.size() && last_break > start && !gs[end].blank) end = last_break;
    // Without this step start would not advance and the loop would not end.
    if (end == start && start < gs.size()) end = start + 1;  // a glyph wider than the row
    rows.push_back(to_line(gs, start, end));
    start = end;
  }
  return rows;
}

void Paragraph::render(const Rect& rect, CellBuffer& buffer) const {
  const Rect area = rect.intersection(buffer.area());
  if (area.empty()) return;
  size_t skipped = 0;
  uint16_t y = area.y;
  for (const Line& line : lines) {
    const std::vector<Line> rows = wrap ? wrap_line(line, area.width, trim) : std::vector<Line>{line};
    for (const Line& row : rows) {
      if (skipped < scroll) {
        ++skipped;
        continue;
      }
      if (y >= area.bottom()) return;
      draw_line(buffer, area.x, y, row, area.right());
      ++y;
    }
  }
}

}  // namespace tarnel::tui::browse
