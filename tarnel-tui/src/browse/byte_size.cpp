/*
 * Divides a byte count by 1000 until it fits a unit and prints it.
 */
#include "browse/byte_size.hpp"

#include <fmt/format.h>

namespace tarnel::tui::browse {

std::string byte_size_text(uint64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB"};
  // Integer division decides whether the value is whole without rounding.
  uint64_t whole = bytes;
  uint64_t divisor = 1;
  size_t unit = 0;
  while (whole >= 1000 && unit + 1 < std::size(kUnits)) {
    whole /= 1000;
    divisor *= 1000;
    ++unit;
  }
  // For 1500, whole is 1 and divisor 1000; the remainder 500 selects the two-decimal form, while
  // 2000 leaves none and gives 2 kB.
  if (bytes % divisor == 0) return fmt::format("{} {}", whole, kUnits[unit]);
  return fmt::format("{:.2f} {}", static_cast<double>(bytes) / static_cast<double>(divisor), kUnits[unit]);
}

}  // namespace tarnel::tui::browse
