#pragma once
// Rows of cells under a header, columns placed by constraints.

#include <vector>

#include "browse/widgets/selection.hpp"
#include "browse/widgets/split.hpp"
#include "browse/widgets/text.hpp"

namespace tarnel::tui::browse {

struct TableRow {
  std::vector<Line> cells;
  Style style;
};

struct Table {
  std::vector<Constraint> widths;
  uint16_t column_spacing = 1;
  std::optional<TableRow> header;
  std::vector<TableRow> rows;
  Style highlight;

  // Without a state nothing is selected and the table shows from its first row.
  void render(const Rect& area, CellBuffer& buffer, SelectionState* state = nullptr) const;
};

}  // namespace tarnel::tui::browse
