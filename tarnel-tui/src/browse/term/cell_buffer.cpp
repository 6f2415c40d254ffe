/*
 * Lays text out in terminal columns and stores the result as a grid of cells. Measuring and
 * drawing share one path: next_code_point decodes, shown replaces control characters, and
 * code_point_width gives 0, 1 or 2 columns, so display_width and set_string agree on how wide a
 * character is. set_style and reset clip their rectangle to the buffer before walking it, because
 * at does no bounds check.
 */
#include "browse/term/cell_buffer.hpp"

#include <algorithm>

namespace tarnel::tui::browse {
namespace {

struct Range {
  char32_t first, last;
};

constexpr Range kCombining[] = {{0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
                                {0x064B, 0x065F}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x1AB0, 0x1AFF},
                                {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F},
                                {0xFE20, 0xFE2F}};
constexpr Range kWide[] = {{0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
                           {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
                           {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
                           {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};

bool in(const Range* begin, const Range* end, char32_t cp) {
  return std::any_of(begin, end, [cp](const Range& r) { return cp >= r.first && cp <= r.last; });
}

// The code point as it may reach the screen.
char32_t shown(char32_t cp) { return is_terminal_control(cp) ? kReplacementCharacter : cp; }

}  // namespace

// Works on exclusive right and bottom edges: spans 2..7 and 4..14 give x1 = 4, x2 = 7 and width 3.
// Rectangles that merely touch, or lie apart, return size 0 before the subtraction could go
// negative and wrap in the cast.
Rect Rect::intersection(const Rect& other) const {
  const uint16_t x1 = std::max(x, other.x);
  const uint16_t y1 = std::max(y, other.y);
  const uint16_t x2 = std::min(right(), other.right());
  const uint16_t y2 = std::min(bottom(), other.bottom());
  if (x2 <= x1 || y2 <= y1) return {x1, y1, 0, 0};
  return {x1, y1, static_cast<uint16_t>(x2 - x1), static_cast<uint16_t>(y2 - y1)};
}

Rect Rect::inner(uint16_t margin) const {
  // One side being too small empties both. A width of exactly 2 * margin passes this test and
  // still ends up as width 0.
  if (width < 2 * margin || height < 2 * margin) {
    return {static_cast<uint16_t>(x + std::min<uint16_t>(margin, width)),
            static_cast<uint16_t>(y + std::min<uint16_t>(margin, height)), 0, 0};
  }
  return {static_cast<uint16_t>(x + margin), static_cast<uint16_t>(y + margin),
          static_cast<uint16_t>(width - 2 * margin), static_cast<uint16_t>(height - 2 * margin)};
}

int code_point_width(char32_t cp) {
  if (in(std::begin(kCombining), std::end(kCombining), cp)) return 0;
  if (in(std::begin(kWide), std::end(kWide), cp)) return 2;
  return 1;
}

size_t display_width(std::string_view text) {
  size_t width = 0;
  for (size_t pos = 0; pos < text.size();) width += static_cast<size_t>(code_point_width(shown(next_code_point(text, pos))));
  return width;
}

CellBuffer::CellBuffer(uint16_t width, uint16_t height)
    : width_(width), height_(height), cells_(size_t{width} * height) {}

uint16_t CellBuffer::set_string(uint16_t x, uint16_t y, std::string_view text, const Style& style, uint16_t max_x) {
  // Keeps x inside the row; beyond it, at would reach into the next row's cells.
  max_x = std::min(max_x, width_);
  if (y >= height_) return x;
  size_t pos = 0;
  while (pos < text.size() && x < max_x) {
    const char32_t cp = shown(next_code_point(text, pos));
    const int w = code_point_width(cp);
    if (w == 0) {
      // A combining mark joins the character before it.
      if (x > 0) append_utf8(at(static_cast<uint16_t>(x - 1), y).symbol, cp);
      continue;
    }
    // A wide character at column 9 with max_x 10 would end at 11, so writing stops there; narrower
    // characters after it are not tried.
    if (x + w > max_x) break;
    Cell& cell = at(x, y);
    cell.symbol.clear();
    append_utf8(cell.symbol, cp);
    // Patching keeps the cell's colour wherever the new style leaves it at Default, so text can be
    // drawn over a filled background.
    cell.style = cell.style.patched(style);
    if (w == 2) {
      // The empty symbol marks the column as covered: row_text adds nothing for it and diff_frames
      // skips it.
      Cell& half = at(static_cast<uint16_t>(x + 1), y);
      half.symbol.clear();
      half.style = cell.style;
    }
    x = static_cast<uint16_t>(x + w);
  }
  return x;
}

void CellBuffer::set_style(const Rect& rect, const Style& style) {
  const Rect r = rect.intersection(area());
  for (uint16_t y = r.y; y < r.bottom(); ++y)
    for (uint16_t x = r.x; x < r.right(); ++x) at(x, y).style = at(x, y).style.patched(style);
}

void CellBuffer::reset(const Rect& rect) {
  const Rect r = rect.intersection(area());
  for (uint16_t y = r.y; y < r.bottom(); ++y)
    for (uint16_t x = r.x; x < r.right(); ++x) at(x, y) = Cell{};
}

std::string CellBuffer::row_text(uint16_t y) const {
  std::string out;
  for (uint16_t x = 0; x < width_; ++x) out += at(x, y).symbol;
  return out;
}

}  // namespace tarnel::tui::browse
