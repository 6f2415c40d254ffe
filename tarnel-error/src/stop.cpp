#include "tarnel/error/error.hpp"
#include "tarnel/error/allocation_failure.hpp"
#include "tarnel/error/backtrace.hpp"
#include "tarnel/error/stop_report.hpp"
#include "tarnel/error/unreachable.hpp"

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <string>

namespace tarnel {

namespace {
std::atomic<StopHook> stop_hook{nullptr};
std::atomic<StopReportWriter> stop_report_writer{nullptr};

void write_all(const char* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, size);
    if (written <= 0) return;  // nowhere left to say it; EINTR cannot come, every signal ends the process
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Where a report is put together on its way out: reserved with the program,
// so that a stop for want of memory needs none. Longer reports go out in
// parts, which no other stop interleaves: those wait.
class ReportOut {
 public:
  // `text` through `writer`, or as it is without one.
  void append(std::string_view text, StopReportWriter writer) noexcept {
    for (std::size_t pos = 0; pos < text.size();) {
      if (used_ == sizeof storage_) flush();
      const std::span<char> room(storage_ + used_, sizeof storage_ - used_);
      std::size_t taken = 0;
      if (writer != nullptr) {
        taken = writer(text, pos, room);
        if (taken == 0 && used_ > 0) {
          // The next piece needs more than the room left: out with what is held.
          flush();
          continue;
        }
        if (taken == 0) return;  // not even the whole room holds it: what came before stands
      } else {
        taken = std::min(room.size(), text.size() - pos);
        std::copy_n(text.data() + pos, taken, room.data());
        pos += taken;
      }
      used_ += taken;
    }
  }

  void flush() noexcept {
    write_all(storage_, used_);
    used_ = 0;
  }

 private:
  char storage_[16384] = {};
  std::size_t used_ = 0;
};

constinit ReportOut report_out;

// A stop on another thread at the same time (a task lost because its
// thread's allocation failed, say) would add a second report, and an ending
// signal would cut the first short: the first of them ends the process, the
// others wait for it.
std::atomic<bool> process_ending{false};
thread_local constinit bool this_thread_stops = false;

void wait_for_the_end() noexcept {
  for (;;) ::pause();
}

// With backtraces switched on, the stack of a stop whose report carries none
// (an error's display holds its own): written as the frames are found, with
// nothing allocated, for a stop that ran out of memory says only what failed.
void write_stack() noexcept {
  if (!backtrace_capture_enabled()) return;
  static constexpr std::string_view kHeading = "\nStack backtrace:\n";
  write_all(kHeading.data(), kHeading.size());
  void* frames[128];
  const int count = ::backtrace(frames, 128);
  ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
}

// How the process ends: as a stop (status 101, its stack where backtraces
// are on), or as a failed command (status 1, one line).
enum class Ending { Stop, FailedCommand };

[[noreturn]] void stop_with(std::initializer_list<std::string_view> report, bool with_stack = true,
                            Ending ending = Ending::Stop) noexcept {
  if (this_thread_stops) {
    // Entered again on its own way out: a hook or a report that threw, or
    // an exception that could not be made there. Going on would enter it
    // again, until the stack ran out.
    write_all(kStopEnteredAgain.data(), kStopEnteredAgain.size());
    ::_exit(101);
  }
  // An ending signal handled on this thread now would wait for this stop
  // forever; on another thread it waits as it should.
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
  if (process_ending.exchange(true, std::memory_order_acq_rel)) wait_for_the_end();
  this_thread_stops = true;
  if (StopHook hook = stop_hook.exchange(nullptr, std::memory_order_acq_rel)) hook();
  std::fflush(stdout);
  const StopReportWriter writer = stop_report_writer.load(std::memory_order_acquire);
  for (std::string_view piece : report) report_out.append(piece, writer);
  report_out.append("\n", nullptr);
  report_out.flush();
  if (ending == Ending::FailedCommand) std::_Exit(1);
  if (with_stack) write_stack();
  std::_Exit(101);
}

// The report of an error that may need memory to be put in words: without
// it, the failed allocation, or `fallback`.
template <class Report>
[[noreturn]] void stop_reporting(Report report, std::string_view fallback) noexcept {
  std::string text;
  try {
    text = report();
  } catch (const std::bad_alloc&) {
    const char* failed = last_failed_allocation();
    stop_with({failed != nullptr ? std::string_view(failed) : fallback});
  }
  stop_with({text}, /*with_stack=*/false);
}

}  // namespace

StopHook set_stop_hook(StopHook hook) { return stop_hook.exchange(hook, std::memory_order_acq_rel); }

void begin_ending_by_signal() noexcept {
  if (process_ending.exchange(true, std::memory_order_acq_rel)) wait_for_the_end();
  this_thread_stops = true;  // a stop in the hook writes the fixed text and ends
  if (StopHook hook = stop_hook.exchange(nullptr, std::memory_order_acq_rel)) hook();
}

void set_stop_report_writer(StopReportWriter writer) { stop_report_writer.store(writer, std::memory_order_release); }

void stop_unreachable(std::string_view detail) {
  constexpr std::string_view kUnreachable = "internal error: entered unreachable code";
  stop_with({kUnreachable, detail.empty() ? "" : ": ", detail});
}

void tarnel_stop(std::string_view report) { stop_with({report}); }

void end_as_failed_command(std::string_view message) {
  stop_with({"Error: ", message}, /*with_stack=*/false, Ending::FailedCommand);
}

void tarnel_panic(const TarnelError& error) {
  stop_reporting([&] { return error.to_string(); }, kFailedAllocationOfUnknownSize);
}

void tarnel_expect_failed(std::string_view message) {
  stop_reporting([&] { return TarnelError::assertion_failed(std::string(message)).to_string(); }, message);
}

void tarnel_expect_err_failed(std::string_view message, TarnelError error) {
  stop_reporting([&] { return std::move(error).with_context(std::string(message)).to_string(); }, message);
}

namespace detail {
void assertion_stop(const char* text) { stop_with({"assertion failed: ", text}); }

void assert_eq_stop(std::string_view left, std::string_view right, std::string_view message) {
  constexpr std::string_view kFailed = "assertion `left == right` failed";
  stop_with({kFailed, message.empty() ? "" : ": ", message, "\n  left: ", left, "\n right: ", right});
}
}  // namespace detail

}  // namespace tarnel
