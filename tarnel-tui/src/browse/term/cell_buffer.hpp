#pragma once
// A grid of screen cells. Text is placed by display width; anything that
// could steer the terminal (control characters, broken UTF-8) is replaced
// before it lands in a cell, as in every text `tn` prints
// (`terminal_text`), so text read from a file or a query can never inject
// an escape sequence.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "browse/term/style.hpp"
#include "tarnel/utils/escape.hpp"
#include "tarnel/utils/utf8.hpp"

namespace tarnel::tui::browse {

struct Rect {
  uint16_t x = 0, y = 0, width = 0, height = 0;

  uint32_t area() const { return uint32_t{width} * height; }
  bool empty() const { return width == 0 || height == 0; }
  uint16_t right() const { return static_cast<uint16_t>(x + width); }
  uint16_t bottom() const { return static_cast<uint16_t>(y + height); }
  Rect intersection(const Rect& other) const;
  // One cell in from each side (empty when too small).
  Rect inner(uint16_t margin = 1) const;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Cell {
  std::string symbol = " ";  // empty: the right half of a wide character
  Style style;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// Cells a code point takes on screen: 0 for combining marks, 2 for wide
// East Asian characters and emoji, 1 otherwise.
int code_point_width(char32_t cp);

// The display width of `text` after replacement.
size_t display_width(std::string_view text);

class CellBuffer {
 public:
  CellBuffer() = default;
  CellBuffer(uint16_t width, uint16_t height);

  uint16_t width() const { return width_; }
  uint16_t height() const { return height_; }
  Rect area() const { return {0, 0, width_, height_}; }

  Cell& at(uint16_t x, uint16_t y) { return cells_[size_t{y} * width_ + x]; }
  const Cell& at(uint16_t x, uint16_t y) const { return cells_[size_t{y} * width_ + x]; }

  // Writes `text` from (x, y) without passing `max_x` (exclusive) or the
  // buffer's edge; returns the column after the last cell written. A wide
  // character that does not fit whole is left out.
  uint16_t set_string(uint16_t x, uint16_t y, std::string_view text, const Style& style, uint16_t max_x);
  uint16_t set_string(uint16_t x, uint16_t y, std::string_view text, const Style& style) {
    return set_string(x, y, text, style, width_);
  }
  // Patches the style of every cell of `rect`.
  void set_style(const Rect& rect, const Style& style);
  // Blank cells in the default style.
  void reset(const Rect& rect);

  // Row `y` as text (wide characters once), trailing blanks kept.
  std::string row_text(uint16_t y) const;

 private:
  uint16_t width_ = 0;
  uint16_t height_ = 0;
  std::vector<Cell> cells_;
};

}  // namespace tarnel::tui::browse
