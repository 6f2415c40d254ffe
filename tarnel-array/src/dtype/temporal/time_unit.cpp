/*
 * Converts time units from their one-byte codes and to their short and debug names. The codes are
 * what the temporal types store as metadata, and the short names appear in their displays and
 * error messages.
 */
#include "tarnel/array/dtype/temporal/time_unit.hpp"

#include <fmt/format.h>

#include "tarnel/utils/debug.hpp"

namespace tarnel {

TarnelResult<TimeUnit> time_unit_try_from_u8(uint8_t code) {
  // The cast below relies on Days having the highest code and on no gaps beneath it; a unit added
  // after Days would be refused here.
  if (code > time_unit_code(TimeUnit::Days)) return TarnelError::other(fmt::format("invalid time unit: {}u8", code));
  return static_cast<TimeUnit>(code);
}

std::string_view time_unit_display(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Nanoseconds: return "ns";
    case TimeUnit::Microseconds: return "\u00b5s";
    case TimeUnit::Milliseconds: return "ms";
    case TimeUnit::Seconds: return "s";
    case TimeUnit::Days: return "days";
  }
  return "?";
}

std::string_view time_unit_debug_name(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Nanoseconds: return "Nanoseconds";
    case TimeUnit::Microseconds: return "Microseconds";
    case TimeUnit::Milliseconds: return "Milliseconds";
    case TimeUnit::Seconds: return "Seconds";
    case TimeUnit::Days: return "Days";
  }
  return "?";
}

void fmt_debug(DebugWriter& w, TimeUnit unit) { w.unit(time_unit_debug_name(unit)); }

}  // namespace tarnel
