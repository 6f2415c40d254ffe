/*
 * Turns a byte count into short text with decimal units, dividing by 1000 until the value is below
 * 1000 or the units run out.
 */
#include "tarnel/array/display/human_bytes.hpp"

#include <array>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

namespace tarnel {

std::string format_byte_size(uint64_t bytes) {
  static constexpr std::array<std::string_view, 9> kUnits = {"B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  while (value >= 1000.0 && unit + 1 < kUnits.size()) {
    value /= 1000.0;
    ++unit;
  }
  // 2000 gives "2 kB", 1500 gives "1.50 kB".
  if (value == std::floor(value)) return fmt::format("{:.0f} {}", value, kUnits[unit]);
  return fmt::format("{:.2f} {}", value, kUnits[unit]);
}

}  // namespace tarnel
