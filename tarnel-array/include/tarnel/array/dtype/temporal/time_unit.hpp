#pragma once
// The unit in which a temporal value is counted. Codes run from the finest
// unit to the coarsest: coercion and supertypes compare them by code.

#include <cstdint>
#include <string_view>

#include "tarnel/error/error.hpp"

namespace tarnel {

class DebugWriter;

enum class TimeUnit : uint8_t { Nanoseconds = 0, Microseconds = 1, Milliseconds = 2, Seconds = 3, Days = 4 };

constexpr uint8_t time_unit_code(TimeUnit unit) noexcept { return static_cast<uint8_t>(unit); }

// Decodes a stored unit byte; fails with "invalid time unit: {}u8".
TarnelResult<TimeUnit> time_unit_try_from_u8(uint8_t code);

// "ns", "µs", "ms", "s", "days".
std::string_view time_unit_display(TimeUnit unit);
// "Nanoseconds", ..., "Days".
std::string_view time_unit_debug_name(TimeUnit unit);
void fmt_debug(DebugWriter& w, TimeUnit unit);

// The finer of two units.
constexpr TimeUnit finer_time_unit(TimeUnit a, TimeUnit b) noexcept {
  return time_unit_code(a) <= time_unit_code(b) ? a : b;
}

}  // namespace tarnel
