#pragma once
// One key press as the browser's handlers see it.

#include <cstdint>

namespace tarnel::tui::browse {

enum class Key : uint32_t {
  Up = 0x110000,
  Down,
  Left,
  Right,
  Enter,
  Esc,
  Tab,
  PageUp,
  PageDown,
  Home,
  End,
  Backspace,
  Delete,
  Other,
};

struct KeyPress {
  uint32_t code = 0;  // a Unicode scalar value, or a `Key`
  bool ctrl = false;
  bool alt = false;
  bool shift = false;

  static KeyPress named(Key key, bool ctrl = false, bool alt = false, bool shift = false) {
    return {static_cast<uint32_t>(key), ctrl, alt, shift};
  }
  static KeyPress character(char32_t c, bool ctrl = false, bool alt = false) {
    return {static_cast<uint32_t>(c), ctrl, alt, false};
  }
  bool is(Key key) const { return code == static_cast<uint32_t>(key); }
  bool is_char() const { return code < 0x110000; }
  bool is_char(char32_t c) const { return code == static_cast<uint32_t>(c); }
  bool plain() const { return !ctrl && !alt; }

  // Code in bits 0-31, Ctrl at bit 32, Alt at 40, Shift at 48.
  uint64_t to_word() const {
    return uint64_t{code} | (uint64_t{ctrl} << 32) | (uint64_t{alt} << 40) | (uint64_t{shift} << 48);
  }
  friend bool operator==(const KeyPress&, const KeyPress&) = default;
};

}  // namespace tarnel::tui::browse
