#include "tarnel/scan/scan_stream.hpp"

#include <algorithm>
#include <vector>

namespace tarnel {

StartedTasks::StartedTasks(RuntimeHandle runtime, size_t max_in_flight, bool ordered,
                           std::shared_ptr<TaskClaims> claims)
    : runtime_(std::move(runtime)), max_in_flight_(max_in_flight), claims_(std::move(claims)) {
  if (ordered) {
    in_order_.emplace(runtime_, max_in_flight_);
    return;
  }
  auto [tx, rx] = unbounded_channel<Finished>();
  finished_tx_.emplace(std::move(tx));
  finished_rx_.emplace(std::move(rx));
}

asio::awaitable<void> StartedTasks::report_finished(Task<Item> task, size_t index, size_t splits,
                                                    Sender<Finished> finished) {
  // Two statements: GCC miscompiles an aggregate initialized in the same
  // statement as a co_await (the awaited result is copied bitwise and then
  // destroyed).
  Item item = co_await task.join();
  Finished done{index, Done{std::move(item), splits}};
  // Unbounded: never full. Closed only once the stream is gone.
  static_cast<void>(finished.try_send(std::move(done)));
}

ScanTask StartedTasks::run_when_claimed(OneShotReceiver<char> go, ScanTask task) {
  if (!co_await go.recv()) co_return TarnelError::other("the scan was stopped");
  auto item = co_await std::move(task);
  co_return item;
}

void StartedTasks::push(ScanTask task, size_t splits, bool awaited_next) {
  // Started by a free worker: a split whose reads finish without waiting
  // (small ones from a local file) would otherwise run here, one after another.
  // But the stream's only task, awaited next, has nothing to run beside it:
  // queued, it would only wake another worker while this one waits for it.
  // On a consumer's thread lent to the runtime the consumers run the tasks
  // themselves; spawned, it waits for its claim without a wake.
  Task<Item> started = [&] {
    if (claims_ && RuntimeHandle::lent_here()) {
      auto [go, wait] = oneshot<char>();
      claims_->add(std::move(go));
      return runtime_.spawn(run_when_claimed(std::move(wait), std::move(task)));
    }
    return awaited_next ? runtime_.spawn(std::move(task)) : runtime_.spawn_cpu(std::move(task));
  }();
  if (in_order_) {
    in_order_->push(std::move(started));
    splits_.push_back(splits);
    return;
  }
  const size_t index = next_index_++;
  running_.emplace(index, runtime_.spawn(report_finished(std::move(started), index, splits, *finished_tx_)));
}

asio::awaitable<std::optional<StartedTasks::Done>> StartedTasks::next() {
  if (in_order_) {
    std::optional<Item> item = co_await in_order_->next();
    if (!item) co_return std::nullopt;
    Done done{std::move(*item), splits_.front()};
    splits_.pop_front();
    co_return done;
  }
  if (running_.empty()) co_return std::nullopt;
  std::optional<Finished> finished = co_await finished_rx_->recv();
  TN_ASSERT(finished.has_value(), "a scan task ended without reporting");
  // Done but for its last step: let it end by itself.
  if (auto it = running_.find(finished->index); it != running_.end()) {
    std::move(it->second).detach();
    running_.erase(it);
  }
  co_return std::move(finished->done);
}

size_t stream_bound(const ScanExecution& scan, size_t most) {
  if (!scan.selects_at_most(kEagerSelectionRows)) return most;
  return std::max<size_t>({most, scan.split_count(), 1});
}

ScanStream::ScanStream(ScanExecution scan, RuntimeHandle runtime, size_t max_in_flight, bool ordered,
                       std::shared_ptr<TaskClaims> claims)
    : scan_(std::move(scan)),
      last_split_(scan_.split_count()),
      remaining_(scan_.limit()),
      eager_(scan_.selects_at_most(kEagerSelectionRows)),
      tasks_(std::move(runtime), max_in_flight, ordered, std::move(claims)),
      in_flight_(eager_ ? max_in_flight : 1, max_in_flight) {}

asio::awaitable<TarnelResult<std::optional<size_t>>> ScanStream::count_kept_splits(size_t enough, uint64_t max_rows) {
  if (next_split_ != 0 || !pruned_ahead_.empty()) co_return std::nullopt;
  size_t kept = 0;
  uint64_t pruned_rows = 0;
  for (size_t index = 0; index < scan_.split_count();) {
    if (kept >= enough || pruned_rows >= max_rows) co_return std::nullopt;
    const RowRange window = scan_.prune_window(index);
    TN_CO_ASSIGN_OR_RETURN(PrunedRows pruned, co_await scan_.prune(window));
    std::vector<uint64_t> ends;
    for (; index < scan_.split_count() && scan_.split(index).end <= window.end; ++index) {
      ends.push_back(scan_.split(index).end - window.start);
    }
    uint64_t before = 0;
    const size_t kept_before = kept;
    for (const uint64_t count : pruned.mask.true_counts_before(ends)) {
      kept += count > before ? 1 : 0;
      before = count;
    }
    pruned_rows += window.len();
    pruned_ahead_.emplace_back(window.start, std::move(pruned));
    if (kept_before == 0 && kept > 0) co_await start_tasks(1, true);
  }
  co_return kept;
}

void ScanStream::start_selected_task() {
  const size_t first = next_split_;
  size_t end = first + 1;
  const RowRange split = scan_.split(first);
  const uint64_t held = scan_.selected_in(split);
  if (held > 0 && joins_splits()) {
    end = run_end(
        first, last_split_, held, split.start + kPruneWindowRows, task_rows_.now(),
        [&](size_t index) { return scan_.split(index); },
        [&](size_t index) { return scan_.selected_in(scan_.split(index)); });
  }
  next_split_ = end;
  if (held == 0) return;
  std::optional<uint64_t> keep;
  if (remaining_) {
    keep = std::min(*remaining_, scan_.selected_in({split.start, scan_.split(end - 1).end}));
    *remaining_ -= *keep;
    // No split after the one that takes the last row allowed is read.
    if (*remaining_ == 0) last_split_ = end;
  }
  push_task(scan_.selected_task(first, end, keep), end - first);
}

void ScanStream::push_task(ScanTask task, size_t splits) {
  // Callers move past the task's splits first.
  tasks_.push(std::move(task), splits, exhausted());
  splits_in_flight_ += splits;
}

namespace {

ScanTask failed(TarnelError error) { co_return error; }

}  // namespace

void ScanStream::push_error(TarnelError error, size_t end) {
  const size_t splits = end - next_split_;
  next_split_ = end;
  push_task(failed(std::move(error)), splits);
}

asio::awaitable<void> ScanStream::start_tasks(size_t limit, bool pruned_only) {
  while (tasks_.size() < limit && next_split_ < last_split_) {
    if (!scan_.has_filter()) {
      start_selected_task();
      continue;
    }
    const RowRange split = scan_.split(next_split_);
    if (split.end > pruned_start_ + pruned_.mask.len()) {
      if (!pruned_ahead_.empty()) {
        pruned_start_ = pruned_ahead_.front().first;
        pruned_ = std::move(pruned_ahead_.front().second);
        pruned_ahead_.pop_front();
      } else if (pruned_only) {
        co_return;
      } else {
        const RowRange window = scan_.prune_window(next_split_);
        TarnelResult<PrunedRows> pruned = co_await scan_.prune(window);
        if (!pruned.ok()) {
          size_t end = next_split_;
          while (end < last_split_ && scan_.split(end).end <= window.end) ++end;
          push_error(std::move(pruned).take_error(), end);
          continue;
        }
        pruned_ = std::move(pruned).value();
        pruned_start_ = window.start;
      }
    }
    PrunedRows selection = pruned_.slice(split.start - pruned_start_, split.end - pruned_start_);
    const size_t first = next_split_;
    size_t end = first + 1;
    if (const uint64_t held = selection.mask.true_count(); held > 0 && joins_splits()) {
      end = run_end(
          first, last_split_, held, pruned_start_ + pruned_.mask.len(), task_rows_.now(),
          [&](size_t index) { return scan_.split(index); },
          [&](size_t index) {
            const RowRange next = scan_.split(index);
            return pruned_.mask.slice(next.start - pruned_start_, next.end - pruned_start_).true_count();
          });
      if (end > first + 1) {
        selection = pruned_.slice(split.start - pruned_start_, scan_.split(end - 1).end - pruned_start_);
      }
    }
    TarnelResult<std::optional<ScanTask>> task = scan_.task(first, end, std::move(selection));
    if (!task.ok()) {
      // The execution ends with it: no later split is read.
      last_split_ = end;
      push_error(std::move(task).take_error(), end);
      continue;
    }
    next_split_ = end;
    if (*task) push_task(std::move(**task), end - first);
  }
}

asio::awaitable<TarnelResult<std::optional<ArrayRef>>> ScanStream::next() {
  for (;;) {
    co_await start_tasks(in_flight_.now(), false);
    std::optional<StartedTasks::Done> done = co_await tasks_.next();
    if (!done) {
      // Those past a limit, too.
      splits_done_.store(scan_.split_count(), std::memory_order_relaxed);
      co_return std::optional<ArrayRef>();
    }
    splits_in_flight_ -= done->splits;
    // Started and no longer in flight: taken, or ruled out without a task.
    splits_done_.store(next_split_ - splits_in_flight_, std::memory_order_relaxed);
    // A top-N's bound arrives once the consumer has taken its first rows:
    // until then the read-ahead stays at one split, so the splits after it
    // are pruned by the bound rather than read. Tasks join more splits only
    // once the read-ahead is whole, so a consumer that may stop early has
    // one split a task in flight, as many as it took.
    if (++taken_ > kTakesAwaitingDynamicValue || !scan_.awaits_dynamic_value()) {
      if (in_flight_.grow() == 0) task_rows_.grow();
    }
    TN_CO_ASSIGN_OR_RETURN(std::optional<ArrayRef> array, std::move(done->item));
    if (array) co_return array;
  }
}

}  // namespace tarnel
