/*
 * Holds the glyphs, style and optional titles of a frame; callers pass the same rectangle to
 * render and inner, and inner derives the content area from it.
 */
#pragma once
// A bordered box with titles on its upper and lower border.

#include <optional>

#include "browse/widgets/text.hpp"

namespace tarnel::tui::browse {

struct BorderSet {
  // Pointers only, not owned, so the strings must outlive the set, as literals do.
  const char* top_left;
  const char* top_right;
  const char* bottom_left;
  const char* bottom_right;
  const char* vertical;
  const char* horizontal;
};

inline constexpr BorderSet kPlainBorder{"┌", "┐", "└", "┘", "│", "─"};
inline constexpr BorderSet kRoundedBorder{"╭", "╮", "╰", "╯", "│", "─"};

enum class Align : uint8_t { Left, Center };

struct Block {
  BorderSet border = kPlainBorder;
  Style border_style;
  std::optional<Line> title;
  std::optional<Line> bottom_title;
  // Applies to bottom_title alone.
  Align bottom_align = Align::Left;

  Rect inner(const Rect& area) const { return area.inner(1); }
  void render(const Rect& area, CellBuffer& buffer) const;
};

}  // namespace tarnel::tui::browse
