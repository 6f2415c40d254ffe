#pragma once
// How a stop writes its report. A stop is also how the program ends once
// memory has run out: nothing on its way out allocates, the report is put
// together in storage reserved with the program, and a stop entered again
// while it stops (its hook or the report failing, an exception that could
// not be made there) writes a fixed text alone and ends at once.

#include <cstddef>
#include <span>
#include <string_view>

namespace tarnel {

// Rewrites a report before a stop writes it; a report may quote what a file
// holds, which a program bound for a terminal makes safe. None by default.
// Called repeatedly, it writes the rewritten text of `report` from `pos`
// into `out`, moving `pos` past what it took, and returns the bytes written
// (none only when `out` has no room for the next piece, or at the end). It
// must not allocate.
using StopReportWriter = std::size_t (*)(std::string_view report, std::size_t& pos, std::span<char> out) noexcept;
void set_stop_report_writer(StopReportWriter writer);

// What a stop entered again on its own way out writes.
inline constexpr std::string_view kStopEnteredAgain = "stopped again while stopping\n";

}  // namespace tarnel
