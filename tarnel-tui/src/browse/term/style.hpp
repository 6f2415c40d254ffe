/*
 * Describes how a cell looks as plain values that are copied, compared and layered. A colour of
 * kind Default means "not set": patched lets the colour underneath show through, and the with_
 * methods return changed copies, so shared styles stay untouched.
 */
#pragma once
// Colours and text attributes of one screen cell.

#include <cstdint>

namespace tarnel::tui::browse {

struct Color {
  enum class Kind : uint8_t { Default, Indexed, Rgb };
  Kind kind = Kind::Default;
  uint8_t r = 0, g = 0, b = 0;  // for Indexed, `r` is the palette index (0..15)

  static constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) { return {Kind::Rgb, r, g, b}; }
  static constexpr Color indexed(uint8_t index) { return {Kind::Indexed, index, 0, 0}; }
  friend bool operator==(const Color&, const Color&) = default;
};

namespace colors {
// Used in a patch, this leaves the existing colour alone instead of restoring the terminal's
// default.
inline constexpr Color reset{};
inline constexpr Color black = Color::indexed(0);
inline constexpr Color red = Color::indexed(1);
inline constexpr Color green = Color::indexed(2);
inline constexpr Color yellow = Color::indexed(3);
inline constexpr Color cyan = Color::indexed(6);
inline constexpr Color gray = Color::indexed(7);
inline constexpr Color dark_gray = Color::indexed(8);
inline constexpr Color white = Color::indexed(15);
inline constexpr Color accent = Color::rgb(89, 113, 253);
inline constexpr Color ink = Color::rgb(16, 16, 16);
}  // namespace colors

struct Style {
  Color fg;
  Color bg;
  bool bold = false;

  Style with_fg(Color c) const { Style s = *this; s.fg = c; return s; }
  Style with_bg(Color c) const { Style s = *this; s.bg = c; return s; }
  Style with_bold() const { Style s = *this; s.bold = true; return s; }
  // `over` wins wherever it sets something.
  Style patched(const Style& over) const {
    Style s = *this;
    if (over.fg.kind != Color::Kind::Default) s.fg = over.fg;
    if (over.bg.kind != Color::Kind::Default) s.bg = over.bg;
    // Bold can only be added by a patch, never removed; clearing it takes assigning a fresh Style,
    // as CellBuffer::reset does through Cell{}.
    s.bold = s.bold || over.bold;
    return s;
  }
  friend bool operator==(const Style&, const Style&) = default;
};

}  // namespace tarnel::tui::browse
