/*
 * Passes warning and info messages to two process-wide callbacks and drops a message when its
 * callback is not set. The callbacks are atomics, so they can be swapped while other threads
 * report.
 */
#include "tarnel/array/stats/trace_warn.hpp"

#include <atomic>

namespace tarnel {

namespace {
std::atomic<TraceWarnSink> g_warn_sink{nullptr};
std::atomic<TraceWarnSink> g_info_sink{nullptr};

void report(const std::atomic<TraceWarnSink>& sink, std::string_view target, std::string_view message) {
  // Loaded once, so the pointer tested is the pointer called even if another thread swaps it in
  // between.
  if (const TraceWarnSink receiver = sink.load(std::memory_order_acquire)) receiver(target, message);
}
}  // namespace

// Returns the previous sink so that a caller can restore it. The swap does not wait for calls
// already running in the old one.
TraceWarnSink set_trace_warn_sink(TraceWarnSink sink) { return g_warn_sink.exchange(sink, std::memory_order_acq_rel); }
void trace_warn(std::string_view target, std::string_view message) { report(g_warn_sink, target, message); }

TraceWarnSink set_trace_info_sink(TraceWarnSink sink) { return g_info_sink.exchange(sink, std::memory_order_acq_rel); }
void trace_info(std::string_view target, std::string_view message) { report(g_info_sink, target, message); }
bool trace_info_enabled() { return g_info_sink.load(std::memory_order_acquire) != nullptr; }

}  // namespace tarnel
