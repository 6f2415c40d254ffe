#pragma once
// The selected row and the first shown row of a list or table. Keys may set
// the selection past the end; drawing pulls it back to the last row and
// scrolls so that it is visible.

#include <cstdint>
#include <optional>

namespace tarnel::tui::browse {

struct SelectionState {
  std::optional<uint64_t> selected;
  uint64_t offset = 0;

  // Clamps to `rows` rows and scrolls for `height` visible rows.
  void fit(uint64_t rows, uint64_t height) {
    if (rows == 0) {
      selected.reset();
      offset = 0;
      return;
    }
    if (selected && *selected >= rows) selected = rows - 1;
    if (offset >= rows) offset = rows - 1;
    if (selected && height > 0) {
      if (*selected < offset) offset = *selected;
      if (*selected >= offset + height) offset = *selected - height + 1;
    }
  }
};

}  // namespace tarnel::tui::browse
