#include "tarnel/array/stats/trace_warn.hpp"

#include <atomic>

namespace tarnel {

namespace {
std::atomic<TraceWarnSink> g_sink{nullptr};
}  // namespace

TraceWarnSink set_trace_warn_sink(TraceWarnSink sink) { return g_sink.exchange(sink, std::memory_order_acq_rel); }

void trace_warn(std::string_view target, std::string_view message) {
  if (const TraceWarnSink sink = g_sink.load(std::memory_order_acquire)) sink(target, message);
}

}  // namespace tarnel
