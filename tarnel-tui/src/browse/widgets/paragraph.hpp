#pragma once
// Lines of text in a rectangle, optionally wrapped at word boundaries and
// scrolled by whole wrapped lines.

#include <vector>

#include "browse/widgets/text.hpp"

namespace tarnel::tui::browse {

struct Paragraph {
  std::vector<Line> lines;
  bool wrap = false;
  bool trim = false;     // drop the leading blanks of continued lines
  size_t scroll = 0;     // wrapped lines skipped at the top

  void render(const Rect& area, CellBuffer& buffer) const;
};

// The rows `line` takes at `width` cells, each row as its own line.
std::vector<Line> wrap_line(const Line& line, uint16_t width, bool trim);

}  // namespace tarnel::tui::browse
