#pragma once
// What the library reports without failing: warnings (a statistic asked for
// as a hint that could not be computed) and information (a function whose
// result over single rows was not constant). Nothing receives them unless a
// host installs a sink; tests install one to observe them.

#include <string_view>

namespace tarnel {

// Receives (target, message), e.g. ("tarnel_array::stats::array", "Failed to compute stat max: ...").
using TraceWarnSink = void (*)(std::string_view target, std::string_view message);

// Installs `sink` (null: none) and returns the one it replaces.
TraceWarnSink set_trace_warn_sink(TraceWarnSink sink);
void trace_warn(std::string_view target, std::string_view message);

// The same for information-level reports, with a sink of their own.
TraceWarnSink set_trace_info_sink(TraceWarnSink sink);
void trace_info(std::string_view target, std::string_view message);
// Whether a sink receives information: a message that costs to make (one
// naming a function with a large set of options) is made only then.
bool trace_info_enabled();

}  // namespace tarnel
