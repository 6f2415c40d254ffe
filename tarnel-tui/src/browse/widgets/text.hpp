#pragma once
// Styled text: a line is a run of spans.

#include <string>
#include <vector>

#include "browse/term/cell_buffer.hpp"

namespace tarnel::tui::browse {

struct Span {
  std::string text;
  Style style;
};

struct Line {
  std::vector<Span> spans;
  Style style;  // under every span

  Line() = default;
  Line(std::string text, Style style = {}) : spans{{std::move(text), {}}}, style(style) {}  // NOLINT: a text is a line
  Line(std::vector<Span> spans, Style style = {}) : spans(std::move(spans)), style(style) {}

  size_t width() const {
    size_t w = 0;
    for (const Span& s : spans) w += display_width(s.text);
    return w;
  }
};

// Draws `line` from (x, y), cut at `max_x`; returns the column after it.
inline uint16_t draw_line(CellBuffer& buffer, uint16_t x, uint16_t y, const Line& line, uint16_t max_x) {
  for (const Span& span : line.spans) x = buffer.set_string(x, y, span.text, line.style.patched(span.style), max_x);
  return x;
}

// Lines of `text`, split at its line breaks.
inline std::vector<Line> text_lines(const std::string& text, Style style = {}) {
  std::vector<Line> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start), style);
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

}  // namespace tarnel::tui::browse
