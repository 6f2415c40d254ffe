#pragma once
// The splits of one scan, read ahead on the Tarnel runtime for
// DuckDB's threads to take without a trip through the runtime each.

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <tarnel/io/channel.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/scan/scan_stream.hpp>

namespace tarnel::sql::read_tarnel {

using SplitResult = TarnelResult<std::optional<ArrayRef>>;

// Whether a DuckDB thread that finds no split ready runs the runtime's
// queued work until one is (TARNEL_SCAN_HELP=1) instead of sleeping. Off by
// default: on an idle 16-processor machine helping made a top-N over 30M rows
// 1.4 times and a narrow range filter 1.4 times as slow (a thread busy with
// another task's decoding holds up its own pipeline after its split arrived,
// and takes work from workers that then sleep), and under load it saved
// context switches but no wall time.
inline bool help_while_waiting() {
  static const bool on = [] {
    const char* value = std::getenv("TARNEL_SCAN_HELP");
    return value != nullptr && std::string_view(value) == "1";
  }();
  return on;
}

// The splits a coroutine on the runtime takes from the scan, in file order,
// for DuckDB's threads to take from `ready`. The coroutine takes one split
// per credit it is given. A thread that finds none ready sleeps until one
// arrives, or runs the runtime's work meanwhile where helping is switched on
// (`wait_for`).
struct ReadAhead {
  ReadAhead(ScanExecution scan, RuntimeHandle runtime, size_t max_in_flight)
      : stream(std::move(scan), runtime, max_in_flight), runtime(std::move(runtime)) {}
  ScanStream stream;  // the coroutine's alone
  RuntimeHandle runtime;
  std::mutex mutex;   // guards `ready`, `splits_to_share` (and the hand-out state of SplitStream)
  std::condition_variable arrived;
  std::deque<SplitResult> ready;  // an error or the end (no array) is last
  std::optional<size_t> splits_to_share;  // set before the first split is read

  // Waits, with `lock` on `mutex`, until `arrived_yet()` holds (asked under
  // the lock), running the runtime's work while it does not if helping is on.
  template <class Pred>
  void wait_for(std::unique_lock<std::mutex>& lock, Pred arrived_yet) {
    if (arrived_yet()) return;
    if (!help_while_waiting()) {
      arrived.wait(lock, arrived_yet);
      return;
    }
    lock.unlock();
    const bool helped = runtime.help_until([&] {
      const std::lock_guard<std::mutex> asked(mutex);
      return arrived_yet();
    });
    lock.lock();
    // The runtime shut down: its end reaches `ready` all the same.
    if (!helped) arrived.wait(lock, arrived_yet);
  }
  // Tells the waiting threads that something arrived; after `mutex` is let go.
  void tell_arrived(bool all) {
    if (all)
      arrived.notify_all();
    else
      arrived.notify_one();
    // Only threads that help sleep in the runtime; waking them costs a
    // contended counter and a lock of the runtime on every split.
    if (help_while_waiting()) runtime.wake_helpers();
  }
};

// Tells the threads waiting for a split that none come any more, unless the
// end (or a failure) was queued already. The coroutine takes it as a
// parameter, so it speaks even when the coroutine is dropped unstarted (a
// runtime shutting down drops the work queued on it).
class ReadAheadEnd {
 public:
  explicit ReadAheadEnd(std::shared_ptr<ReadAhead> ahead) : ahead_(std::move(ahead)) {}
  ReadAheadEnd(ReadAheadEnd&&) noexcept = default;  // leaves the source without a scan
  ReadAheadEnd& operator=(ReadAheadEnd&&) = delete;
  ~ReadAheadEnd();

  ReadAhead& ahead() const { return *ahead_; }
  void set_queued(bool queued) { queued_ = queued; }

 private:
  std::shared_ptr<ReadAhead> ahead_;
  bool queued_ = false;
};

// The coroutine that fills `end.ahead()`: under a filter it first learns how
// many splits the filter keeps (pruning ahead with `threads`), then reads one
// split per credit. However it ends, the threads waiting for a split learn
// of it.
asio::awaitable<void> read_ahead(ReadAheadEnd end, Receiver<char> credits, size_t threads);

}  // namespace tarnel::sql::read_tarnel
