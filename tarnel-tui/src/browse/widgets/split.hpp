#pragma once
// Dividing a rectangle into rows or columns.

#include <cstdint>
#include <vector>

#include "browse/term/cell_buffer.hpp"

namespace tarnel::tui::browse {

struct Constraint {
  enum class Kind : uint8_t { Length, Min, Percent };
  Kind kind;
  uint16_t value;
  static Constraint length(uint16_t n) { return {Kind::Length, n}; }
  static Constraint min(uint16_t n) { return {Kind::Min, n}; }
  static Constraint percent(uint16_t p) { return {Kind::Percent, p}; }
};

// Fixed lengths and percentages first, then what is left shared among the
// `Min` parts (each at least its value when room allows); the parts never
// pass the rectangle. `spacing` cells lie between neighbours.
std::vector<Rect> split_vertical(const Rect& area, const std::vector<Constraint>& parts, uint16_t spacing = 0);
std::vector<Rect> split_horizontal(const Rect& area, const std::vector<Constraint>& parts, uint16_t spacing = 0);

}  // namespace tarnel::tui::browse
