#include "tarnel/error/error.hpp"
#include "tarnel/error/unreachable.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

namespace tarnel {

namespace {
std::atomic<StopHook> stop_hook{nullptr};
std::atomic<StopReportFilter> stop_report_filter{nullptr};
}  // namespace

void set_stop_hook(StopHook hook) { stop_hook.store(hook, std::memory_order_release); }

void set_stop_report_filter(StopReportFilter filter) { stop_report_filter.store(filter, std::memory_order_release); }

void stop_unreachable(std::string_view detail) {
  std::string report = "internal error: entered unreachable code";
  if (!detail.empty()) {
    report += ": ";
    report += detail;
  }
  tarnel_stop(report);
}

void tarnel_stop(std::string_view report) {
  // A stop on another thread at the same time (a task lost because its
  // thread's allocation failed, say) would add a second report: the first
  // stop speaks and ends the process, the others wait for it.
  // (A stop within the stop hook, on the stopping thread itself, goes on.)
  static std::atomic<bool> stopping{false};
  thread_local constinit bool this_thread_stops = false;
  if (!this_thread_stops && stopping.exchange(true, std::memory_order_acq_rel)) {
    for (;;) ::pause();
  }
  this_thread_stops = true;
  if (StopHook hook = stop_hook.exchange(nullptr, std::memory_order_acq_rel)) hook();
  std::fflush(stdout);
  const StopReportFilter filter = stop_report_filter.load(std::memory_order_acquire);
  try {
    std::string line = filter != nullptr ? filter(report) : std::string(report);
    line += '\n';
    // One write, so that concurrent stops do not interleave within a report.
    (void)!::write(STDERR_FILENO, line.data(), line.size());
  } catch (const std::bad_alloc&) {
    // Out of memory even for the report: its bare text.
    (void)!::write(STDERR_FILENO, report.data(), report.size());
    (void)!::write(STDERR_FILENO, "\n", 1);
  }
  std::_Exit(101);
}

void tarnel_panic(const TarnelError& error) { tarnel_stop(error.to_string()); }

void tarnel_expect_failed(std::string_view message) {
  tarnel_panic(TarnelError::assertion_failed(std::string(message)));
}

void tarnel_expect_err_failed(std::string_view message, TarnelError error) {
  tarnel_panic(std::move(error).with_context(std::string(message)));
}

namespace detail {
void assertion_stop(const char* text) { tarnel_stop(std::string("assertion failed: ") + text); }

void assert_eq_stop(std::string_view left, std::string_view right, std::string_view message) {
  std::string report = "assertion `left == right` failed";
  if (!message.empty()) {
    report += ": ";
    report += message;
  }
  report += "\n  left: ";
  report += left;
  report += "\n right: ";
  report += right;
  tarnel_stop(report);
}
}  // namespace detail

}  // namespace tarnel
