/*
 * Compares two frames cell by cell and builds the text and escape sequences that redraw the
 * difference. diff_frames tracks where the cursor stands and which style is active, so adjacent
 * changed cells in one style share a single move and a single style_sequence; identical frames
 * yield an empty string.
 */
#include "browse/term/diff_writer.hpp"

#include <fmt/format.h>

namespace tarnel::tui::browse {
namespace {

void append_color(std::string& out, const Color& color, bool foreground) {
  switch (color.kind) {
    case Color::Kind::Default:
      return;
    case Color::Kind::Indexed: {
      // Indexes 0-7 map to 30-37 or 40-47, and 8-15 to 90-97 or 100-107: index 8 as foreground
      // gives 90 + 0.
      const int base = color.r < 8 ? (foreground ? 30 : 40) : (foreground ? 90 : 100);
      out += fmt::format(";{}", base + (color.r % 8));
      return;
    }
    case Color::Kind::Rgb:
      out += fmt::format(";{};2;{};{};{}", foreground ? 38 : 48, color.r, color.g, color.b);
      return;
  }
}

}  // namespace

std::string style_sequence(const Style& style) {
  // The leading 0 clears the bold and colours of the style before, which is why a Default colour
  // can add no code.
  std::string out = "\x1b[0";
  if (style.bold) out += ";1";
  append_color(out, style.fg, true);
  append_color(out, style.bg, false);
  out += 'm';
  return out;
}

std::string diff_frames(const CellBuffer& previous, const CellBuffer& current) {
  // When sizes differ, this also short-circuits the lookups in previous, whose indexes might not
  // exist there.
  const bool full = previous.width() != current.width() || previous.height() != current.height();
  std::string out;
  int cursor_x = -1, cursor_y = -1;
  bool style_known = false;
  Style pen;
  for (uint16_t y = 0; y < current.height(); ++y) {
    for (uint16_t x = 0; x < current.width(); ++x) {
      const Cell& cell = current.at(x, y);
      if (cell.symbol.empty()) continue;  // drawn with the wide character before it
      const bool wide = x + 1 < current.width() && current.at(static_cast<uint16_t>(x + 1), y).symbol.empty();
      bool changed = full || cell != previous.at(x, y);
      // The right half is never drawn by itself, so a change in it has to redraw the whole
      // character from here.
      if (!changed && wide) changed = current.at(static_cast<uint16_t>(x + 1), y) != previous.at(static_cast<uint16_t>(x + 1), y);
      if (!changed) continue;
      if (cursor_x != x || cursor_y != y) out += fmt::format("\x1b[{};{}H", y + 1, x + 1);
      if (!style_known || pen != cell.style) {
        out += style_sequence(cell.style);
        pen = cell.style;
        style_known = true;
      }
      out += cell.symbol;
      cursor_x = x + (wide ? 2 : 1);
      cursor_y = y;
    }
  }
  if (style_known) out += "\x1b[0m";
  return out;
}

}  // namespace tarnel::tui::browse
