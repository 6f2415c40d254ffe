#pragma once
// A planned scan of one layout reader: a projection, an optional filter and
// the splits the rows are cut into. `ScanStream` runs the splits' tasks in
// split order with a bounded number running ahead of the consumer, so a
// consumer that stops early (a LIMIT) leaves at most that many reads behind;
// dropping the stream cancels them.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <tarnel/array/expr/expression.hpp>
#include <tarnel/io/ordered_tasks.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/layout/layout_reader.hpp>

#include "tarnel/scan/scan_task.hpp"
#include "tarnel/scan/selection.hpp"
#include "tarnel/scan/split_by.hpp"
#include "tarnel/scan/tuning.hpp"

namespace tarnel {

struct ScanOptions {
  Expression projection;
  std::optional<Expression> filter;
  SplitBy split_by = SplitBy::layout();
  // Applied to each split's array inside its task (on the runtime), e.g. to
  // decode it while the consumer is busy with earlier splits.
  ScanMap map;
  // The rows the scan may return; the filter then narrows them further.
  Selection selection = Selection::all();
};

// The fields a scan reads, as the layout readers take them: for a struct,
// one mask per field path the projection or the filter reads (none when they
// read no field: `count(*)`); for any other type, the whole value. Splits
// then fall only on the chunk boundaries of the columns read.
TarnelResult<std::vector<FieldMask>> scan_field_masks(const Expression& projection,
                                                      const std::optional<Expression>& filter, const DType& dtype);

class Scan {
 public:
  static TarnelResult<Scan> plan(LayoutReaderRef reader, ScanOptions options, TarnelSession session);

  // The type of the projection's values.
  const DType& dtype() const { return dtype_; }
  // Whether pruning may rule out rows beyond the selection's.
  bool has_filter() const { return static_cast<bool>(context_->filter); }
  // Whether a dynamic comparison of the filter (a top-N's bound) has no
  // value yet.
  bool awaits_dynamic_value() const;
  // Whether the selection is known to keep at most `rows` rows.
  bool selects_at_most(uint64_t rows) const;
  size_t split_count() const { return points_.size() < 2 ? 0 : points_.size() - 1; }
  RowRange split(size_t index) const { return {points_[index], points_[index + 1]}; }

  // The rows pruning covers at once from split `index` on: whole splits, as
  // many as fit in `kPruneWindowRows` rows (at least one).
  RowRange prune_window(size_t index) const;
  // The rows of `rows` that the selection keeps and statistics leave for the
  // filter (the selected rows without a filter). Asked once per window instead of once per split, so a
  // selective filter pays for the splits it rules out with a few bits each.
  asio::awaitable<TarnelResult<PrunedRows>> prune(RowRange rows) const;
  // The task of splits [first, end) together under `selection`, their rows
  // of a mask from `prune`; none when it selects no row.
  TarnelResult<std::optional<ScanTask>> task(size_t first, size_t end, PrunedRows selection) const;
  // How many rows of `rows` the selection keeps.
  uint64_t selected_in(RowRange rows) const;
  // Without a filter: the task of splits [first, end) under the selection,
  // which works out its mask and builds its reads once started, on the
  // worker that runs it, rather than on the thread that starts the tasks.
  ScanTask selected_task(size_t first, size_t end) const;

 private:
  Scan(Ref<const ScanTaskContext> context, DType dtype, std::vector<uint64_t> points, Selection selection)
      : context_(std::move(context)),
        dtype_(std::move(dtype)),
        points_(std::move(points)),
        selection_(std::move(selection)) {}
  Ref<const ScanTaskContext> context_;
  DType dtype_;
  std::vector<uint64_t> points_;
  Selection selection_;
};

// Starts with one split in flight and doubles the number each time the
// consumer takes a split, up to `max_in_flight`: a consumer that stops after
// its first rows leaves a read or two behind, one that reads on soon has the
// whole read-ahead. A selection of at most `kEagerSelectionRows` rows has
// all its splits in flight from the start, more than `max_in_flight` if it
// has more. Neighbouring splits of one pruning window run as one task
// while pruning leaves only a few rows in them (fewer than
// `kSelectedRowsPerSplit` together) or while they span at most
// `kMaxTaskRows` rows (a bound that starts at one split and doubles with
// each task done once the read-ahead is whole): each task costs its set-up,
// spawns and joins, whatever its rows. While a dynamic comparison awaits its
// first value, the read-ahead waits with it for the first few tasks.
class ScanStream {
 public:
  ScanStream(Scan scan, RuntimeHandle runtime, size_t max_in_flight)
      : scan_(std::move(scan)),
        runtime_(runtime),
        eager_(scan_.selects_at_most(kEagerSelectionRows)),
        tasks_(std::move(runtime),
               eager_ ? std::max<size_t>({max_in_flight, scan_.split_count(), 1}) : max_in_flight),
        in_flight_(eager_ ? tasks_.max_in_flight() : 1, tasks_.max_in_flight()) {}

  const Scan& scan() const { return scan_; }
  // Prunes the first windows before any split is taken, until `enough`
  // splits keep rows or `max_rows` rows are pruned: the number of splits
  // that keep rows when that is every window, none otherwise. A consumer
  // sizes its threads by it: a selective filter leaves one split or two.
  // The first split that keeps rows starts as soon as it is found, so its
  // reads overlap the pruning of the windows after it.
  asio::awaitable<TarnelResult<std::optional<size_t>>> count_kept_splits(size_t enough, uint64_t max_rows);
  // The next split's non-empty array in split order; none at the end.
  asio::awaitable<TarnelResult<std::optional<ArrayRef>>> next();
  // The splits the consumer is done with (taken, or ruled out by the
  // filter); read from any thread, for progress reports.
  size_t splits_done() const { return splits_done_.load(std::memory_order_relaxed); }

 private:
  // Without a filter, the task of the next split (and of the sparse ones
  // after it), unless the selection keeps none of its rows; no pruning
  // window: the selection alone says how many rows a split keeps.
  void start_selected_task();
  void push_task(ScanTask task, size_t splits);
  // Starts the tasks of the next splits until `limit` are in flight,
  // pruning the windows they fall in under a filter; with `pruned_only`,
  // stops at the first split of a window not pruned yet instead.
  asio::awaitable<TarnelResult<void>> start_tasks(size_t limit, bool pruned_only);

  Scan scan_;
  RuntimeHandle runtime_;
  size_t next_split_ = 0;
  // What pruning left of the window the next split starts in.
  PrunedRows pruned_{Mask::new_true(0), {}};
  uint64_t pruned_start_ = 0;
  // The windows after it pruned ahead, in order, by their first rows.
  std::deque<std::pair<uint64_t, PrunedRows>> pruned_ahead_;
  bool eager_;  // every split in flight at once (kEagerSelectionRows)
  std::deque<size_t> task_splits_;  // how many splits each task in flight covers
  size_t splits_in_flight_ = 0;     // their sum
  std::atomic<size_t> splits_done_ = 0;
  size_t taken_ = 0;  // tasks the consumer has taken
  OrderedTasks<TarnelResult<std::optional<ArrayRef>>> tasks_;
  DoublingRamp in_flight_;  // the tasks allowed in flight now
  // The rows a task's run of splits may span now (kMaxTaskRows): one split
  // at first, as no split is longer than that.
  DoublingRamp task_rows_{kMaxSplitRows, kMaxTaskRows};
};

}  // namespace tarnel
