#pragma once
// A scroll bar along the right or the bottom edge of an area.

#include <cstdint>

#include "browse/term/cell_buffer.hpp"

namespace tarnel::tui::browse {

struct ScrollbarState {
  uint64_t content_length = 0;
  uint64_t position = 0;
  uint64_t viewport_length = 0;
  friend bool operator==(const ScrollbarState&, const ScrollbarState&) = default;
};

struct Scrollbar {
  bool vertical = true;  // on the right; otherwise along the bottom
  const char* begin = "▲";
  const char* end = "▼";
  const char* track = "║";
  const char* thumb = "█";

  // Draws nothing for empty content or an area not longer than its two ends.
  void render(const Rect& area, CellBuffer& buffer, const ScrollbarState& state) const;
};

}  // namespace tarnel::tui::browse
