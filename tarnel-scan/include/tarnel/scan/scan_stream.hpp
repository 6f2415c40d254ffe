#pragma once
// The stream of one scan execution (scan_execution.hpp): its tasks run on
// the runtime with a bounded number started and not yet handed out, so a
// consumer that stops early (a LIMIT) leaves at most that many reads behind;
// dropping the stream cancels them. Items come in split order, or as their
// tasks finish when the stream is unordered.
//
// Starts with one task in flight and doubles the number each time the
// consumer takes one, up to `max_in_flight`: a consumer that stops after its
// first rows leaves a read or two behind, one that reads on soon has the
// whole read-ahead. An execution of at most `kEagerSelectionRows` rows has
// the whole read-ahead from the start (stream_bound). Under a filter the
// splits of a pruning window are pruned together before their tasks are
// built. When the execution's items are its tasks' (ItemBounds::Tasks),
// neighbouring splits of one pruning window run as one task while pruning
// leaves only a
// few rows in them (fewer than `kSelectedRowsPerSplit` together) or while
// they span at most `kMaxTaskRows` rows (a bound that starts at one split and
// doubles with each task done once the read-ahead is whole): each task costs
// its set-up, spawns and joins, whatever its rows. While a dynamic comparison
// awaits its first value, the read-ahead waits with it for the first few
// tasks.
//
// A window whose pruning fails is one error item for its splits, and the
// stream goes on with the next window; a task that cannot be built is the
// last item after those started before it.

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include <tarnel/io/channel.hpp>
#include <tarnel/io/ordered_tasks.hpp>
#include <tarnel/io/runtime.hpp>

#include "tarnel/scan/scan_execution.hpp"
#include "tarnel/scan/task_claims.hpp"
#include "tarnel/scan/tuning.hpp"

namespace tarnel {

// The tasks a stream started and has not handed out, each with the splits
// it covers: taken in the order they were started, or as they finish.
class StartedTasks {
 public:
  using Item = TarnelResult<std::optional<ArrayRef>>;
  struct Done {
    Item item;
    size_t splits;
  };

  StartedTasks(RuntimeHandle runtime, size_t max_in_flight, bool ordered, std::shared_ptr<TaskClaims> claims);

  size_t size() const { return splits_.size() + running_.size(); }
  size_t max_in_flight() const { return max_in_flight_; }
  // Runs `task` on a free worker, or on this thread until it first waits
  // when it is `awaited_next` with no other task in flight; pushed from a
  // thread lent to the runtime, on the consumer's thread that claims it
  // (task_claims.hpp), when the stream has claims.
  void push(ScanTask task, size_t splits, bool awaited_next = false);
  // The next task's item; none when none is in flight.
  asio::awaitable<std::optional<Done>> next();

 private:
  struct Finished {
    size_t index;
    Done done;
  };
  // Sends the item of `task` with its index once it ends.
  static asio::awaitable<void> report_finished(Task<Item> task, size_t index, size_t splits,
                                               Sender<Finished> finished);
  // Runs `task` once a consumer claims it.
  static ScanTask run_when_claimed(OneShotReceiver<char> go, ScanTask task);

  RuntimeHandle runtime_;
  size_t max_in_flight_;
  std::shared_ptr<TaskClaims> claims_;
  // In split order, with the splits of each.
  std::optional<OrderedTasks<Item>> in_order_;
  std::deque<size_t> splits_;
  // In completion order: each running task, by its index, reports here.
  std::unordered_map<size_t, Task<void>> running_;
  size_t next_index_ = 0;
  std::optional<Sender<Finished>> finished_tx_;
  std::optional<Receiver<Finished>> finished_rx_;
};

// The tasks a stream of `scan` may have in flight for a consumer that allows
// `most` but would rather have a small selection read at once: every split
// of an execution of at most `kEagerSelectionRows` rows, more than `most` if
// it has more; `most` otherwise.
size_t stream_bound(const ScanExecution& scan, size_t most);

class ScanStream {
 public:
  // With `claims`, the tasks started on a consumer's thread lent to the
  // runtime wait there for a consumer to run them.
  ScanStream(ScanExecution scan, RuntimeHandle runtime, size_t max_in_flight, bool ordered = true,
             std::shared_ptr<TaskClaims> claims = nullptr);

  const ScanExecution& scan() const { return scan_; }
  // Prunes the first windows before any split is taken, until `enough`
  // splits keep rows or `max_rows` rows are pruned: the number of splits
  // that keep rows when that is every window, none otherwise. A consumer
  // sizes its threads by it: a selective filter leaves one split or two.
  // The first split that keeps rows starts as soon as it is found, so its
  // reads overlap the pruning of the windows after it.
  asio::awaitable<TarnelResult<std::optional<size_t>>> count_kept_splits(size_t enough, uint64_t max_rows);
  // The next non-empty array (or error); none at the end.
  asio::awaitable<TarnelResult<std::optional<ArrayRef>>> next();
  // Whether every task has been started and taken: `next()` then returns
  // the end without waiting.
  bool exhausted() const { return next_split_ >= last_split_ && tasks_.size() == 0; }
  // The splits the consumer is done with (taken, or ruled out by the
  // filter); read from any thread, for progress reports.
  size_t splits_done() const { return splits_done_.load(std::memory_order_relaxed); }

 private:
  // Without a filter, the task of the next split (and of the sparse ones
  // after it), unless the selection keeps none of its rows; no pruning
  // window: the selection alone says how many rows a split keeps.
  void start_selected_task();
  void push_task(ScanTask task, size_t splits);
  // Stops starting tasks: the item of the splits from `next_split_` to
  // `end` is `error`, after the items of the tasks started before.
  void push_error(TarnelError error, size_t end);
  // Starts the tasks of the next splits until `limit` are in flight,
  // pruning the windows they fall in under a filter; with `pruned_only`,
  // stops at the first split of a window not pruned yet instead.
  asio::awaitable<void> start_tasks(size_t limit, bool pruned_only);
  // Whether neighbouring splits may run as one task: the items are the tasks'.
  bool joins_splits() const { return scan_.item_bounds() == ItemBounds::Tasks; }

  ScanExecution scan_;
  size_t next_split_ = 0;
  // Where no task is started any more: every split, or the split after the
  // task that took the last row of a limit, or one that failed to build.
  size_t last_split_;
  std::optional<uint64_t> remaining_;  // of the limit
  // What pruning left of the window the next split starts in.
  PrunedRows pruned_{Mask::new_true(0), {}};
  uint64_t pruned_start_ = 0;
  // The windows after it pruned ahead, in order, by their first rows.
  std::deque<std::pair<uint64_t, PrunedRows>> pruned_ahead_;
  bool eager_;  // the whole read-ahead from the start (kEagerSelectionRows)
  size_t splits_in_flight_ = 0;  // of the tasks in flight
  std::atomic<size_t> splits_done_ = 0;
  size_t taken_ = 0;  // tasks the consumer has taken
  StartedTasks tasks_;
  DoublingRamp in_flight_;  // the tasks allowed in flight now
  // The rows a task's run of splits may span now (kMaxTaskRows): one split
  // at first, as no split is longer than that.
  DoublingRamp task_rows_{kMaxSplitRows, kMaxTaskRows};
};

}  // namespace tarnel
