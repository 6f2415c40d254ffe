#pragma once
// One execution of a prepared scan (repeated_scan.hpp): the splits of the
// rows it reads, in row order, and what every task of it shares, with a
// filter state of its own. A stream (scan_stream.hpp) prunes windows of
// neighbouring splits ahead and starts a task per split, or per run of them
// (ItemBounds::Tasks); `tasks` builds one task per split at once instead,
// each pruning its own rows.
//
// The splits are the prepared ones within the execution's rows. An
// execution whose items are its tasks' (ItemBounds::Tasks) joins neighbours
// where the selection keeps fewer rows than the splits hold (a task per
// handful of rows costs more than fetching them), and makes each run of
// splits the selection keeps no row of one split, which gets no task.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include <tarnel/array/dtype/dtype.hpp>
#include <tarnel/layout/layout_reader.hpp>
#include <tarnel/utils/ref.hpp>

#include "tarnel/scan/scan_task.hpp"
#include "tarnel/scan/selection.hpp"
#include "tarnel/scan/tuning.hpp"

namespace tarnel {

// What one item of an execution stands for. How many neighbouring splits a
// stream's task joins grows with its read-ahead, whose bound is a number per
// processor, and a task reads its splits' rows as one array, whose encodings
// are not those of each split read alone: only `Splits` gives the same items
// on every machine.
enum class ItemBounds {
  Splits,  // a task, and an item, per split that keeps rows
  Tasks,   // an item per task, of its neighbouring splits' rows together
};

class ScanExecution {
 public:
  // `splits` ascending and disjoint; `limit`: the most rows returned, only
  // without a filter.
  ScanExecution(Ref<const ScanTaskContext> context, DType dtype, std::vector<RowRange> splits, Selection selection,
                std::optional<uint64_t> limit, ItemBounds bounds);

  // The type of the projection's values.
  const DType& dtype() const { return dtype_; }
  // Whether pruning may rule out rows beyond the selection's.
  bool has_filter() const { return static_cast<bool>(context_->filter); }
  // Whether a dynamic comparison of the filter (a top-N's bound) has no
  // value yet.
  bool awaits_dynamic_value() const;
  // Whether the execution is known to return at most `rows` rows before
  // its filter.
  bool selects_at_most(uint64_t rows) const;
  // The rows the execution returns before its filter: those the selection
  // keeps in its splits, at most the limit.
  uint64_t selected_rows() const;
  const std::optional<uint64_t>& limit() const { return limit_; }
  ItemBounds item_bounds() const { return bounds_; }
  size_t split_count() const { return splits_.size(); }
  RowRange split(size_t index) const { return splits_[index]; }

  // The rows pruning covers at once from split `index` on: whole splits, as
  // many as fit in `kPruneWindowRows` rows (at least one).
  RowRange prune_window(size_t index) const;
  // The rows of `rows` that the selection keeps and statistics leave for the
  // filter (the selected rows without a filter). Asked once per window
  // instead of once per split, so a selective filter pays for the splits it
  // rules out with a few bits each.
  asio::awaitable<TarnelResult<PrunedRows>> prune(RowRange rows) const;
  // The task of splits [first, end) together under `selection`, their rows
  // of a mask from `prune`; none when it selects no row.
  TarnelResult<std::optional<ScanTask>> task(size_t first, size_t end, PrunedRows selection) const;
  // How many rows of `rows` the selection keeps.
  uint64_t selected_in(RowRange rows) const { return selection_.count_in(rows.start, rows.end); }
  // Without a filter: the task of splits [first, end) under the selection,
  // its first `keep` selected rows when given, which works out its mask and
  // builds its reads once started, on the worker that runs it, rather than
  // on the thread that starts the tasks.
  ScanTask selected_task(size_t first, size_t end, std::optional<uint64_t> keep) const;

  // One task per split that keeps rows, in split order, each pruning its own
  // rows when it runs; under a limit, none past the one that takes the last
  // row allowed. Builds no task on error.
  TarnelResult<std::vector<ScanTask>> tasks() const;

 private:
  RowRange rows_of(size_t first, size_t end) const { return {splits_[first].start, splits_[end - 1].end}; }

  Ref<const ScanTaskContext> context_;
  DType dtype_;
  std::vector<RowRange> splits_;
  Selection selection_;
  std::optional<uint64_t> limit_;
  ItemBounds bounds_;
};

// The rule that joins neighbouring splits into one task: a task per handful
// of rows, or per split of a dense scan, costs more in set-up, spawns and
// joins than fetching its rows does. From split `first`, which keeps `held`
// rows, the splits after it join the run while each keeps rows
// (`count_in(index)` of them), ends by `last_row` (within one pruning
// window, whose mask still comes from the heap), and either the run holds
// fewer than `kSelectedRowsPerSplit` rows or it spans at most `most_rows`
// rows with the next split; a split that keeps no row is left alone, as it
// needs no task. Returns the split after the run; `split_at(index)` gives a
// split's rows, of `splits`.
template <class SplitAt, class CountIn>
size_t run_end(size_t first, size_t splits, uint64_t held, uint64_t last_row, uint64_t most_rows, SplitAt split_at,
               CountIn count_in) {
  size_t end = first + 1;
  uint64_t rows = split_at(first).len();
  for (; end < splits; ++end) {
    const RowRange next = split_at(end);
    if (next.end > last_row) break;
    if (held >= kSelectedRowsPerSplit && rows + next.len() > most_rows) break;
    const uint64_t count = count_in(end);
    if (count == 0) break;
    held += count;
    rows += next.len();
  }
  return end;
}

// `splits` (ascending, disjoint) joined ahead where `selection` keeps few
// rows, by the rule above (runs within a window from their first row), and
// each run of splits it keeps no row of made one.
std::vector<RowRange> join_sparse_splits(std::vector<RowRange> splits, const Selection& selection);

}  // namespace tarnel
