#pragma once
// The splits of one scan, read ahead on the Tarnel runtime for
// DuckDB's threads to take without a trip through the runtime each.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <tarnel/io/channel.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/scan/scan_stream.hpp>
#include <tarnel/scan/task_claims.hpp>

namespace tarnel::sql::read_tarnel {

using SplitResult = TarnelResult<std::optional<ArrayRef>>;

// The splits a coroutine on the runtime takes from the scan, in file order,
// for DuckDB's threads to take from `ready`. The coroutine takes one split
// per credit it is given. DuckDB's threads send the credits lent to the
// runtime, so the coroutine's steps run on them, and the tasks it starts
// there wait in `claims` for a thread to run them (task_claims.hpp). A
// thread that finds no split ready and no task to claim sleeps on
// `arrived` until one arrives, or a task to claim.
struct ReadAhead {
  ReadAhead(ScanExecution scan, RuntimeHandle runtime, size_t max_in_flight)
      : claims(std::make_shared<TaskClaims>([this] {
          // Taken and let go: a thread that found none to claim under the
          // lock is asleep by now, or sees this one.
          { const std::lock_guard<std::mutex> lock(mutex); }
          tell_arrived(false);
        })),
        stream(std::move(scan), std::move(runtime), max_in_flight, true, claims) {}
  std::shared_ptr<TaskClaims> claims;
  ScanStream stream;  // the coroutine's alone
  std::mutex mutex;   // guards `ready`, `splits_to_share`, `stopped` (and the hand-out state of SplitStream)
  std::condition_variable arrived;  // waited on under `mutex`
  std::deque<SplitResult> ready;  // an error or the end (no array) is last
  std::optional<size_t> splits_to_share;  // set before the first split is read
  // Ended before its end or a failure was queued: no split comes any more.
  // A flag, not a queued error: it is set in a destructor, which must not allocate.
  bool stopped = false;

  // Tells the waiting threads that something arrived; after `mutex` is let go.
  void tell_arrived(bool all) {
    if (all)
      arrived.notify_all();
    else
      arrived.notify_one();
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
// split per credit, and the end without one once no task is left. However it
// ends, the threads waiting for a split learn of it.
asio::awaitable<void> read_ahead(ReadAheadEnd end, Receiver<char> credits, size_t threads);

}  // namespace tarnel::sql::read_tarnel
