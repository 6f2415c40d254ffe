#pragma once
// A scrolling list of lines with one highlighted row.

#include <vector>

#include "browse/widgets/selection.hpp"
#include "browse/widgets/text.hpp"

namespace tarnel::tui::browse {

struct List {
  std::vector<Line> items;
  Style highlight;

  void render(const Rect& area, CellBuffer& buffer, SelectionState& state) const;
};

}  // namespace tarnel::tui::browse
