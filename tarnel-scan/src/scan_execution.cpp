/*
 * Holds a planned scan as a list of row ranges, the splits, with the selection, filter and limit
 * that narrow them, and turns runs of splits into tasks. With a filter, a stream prunes a window
 * of splits first and passes slices of the resulting mask to the task builder. Without one, a task
 * makes its own mask from the selection when it runs. The limit is applied to selected rows, by
 * the caller's count for a single task or by a running count when all tasks are built at once.
 */
#include "tarnel/scan/scan_execution.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include <tarnel/array/scalar_fn/fns/dynamic/dynamic.hpp>

namespace tarnel {

std::vector<RowRange> join_sparse_splits(std::vector<RowRange> splits, const Selection& selection) {
  if (splits.size() < 2) return splits;
  const auto split_at = [&](size_t index) { return splits[index]; };
  const auto count_in = [&](size_t index) { return selection.count_in(splits[index].start, splits[index].end); };
  std::vector<RowRange> joined;
  for (size_t first = 0; first < splits.size();) {
    const uint64_t held = count_in(first);
    size_t end = first + 1;
    if (held == 0) {
      while (end < splits.size() && count_in(end) == 0) ++end;
    } else if (held < kSelectedRowsPerSplit) {
      // With most_rows at 0, a run stops growing once it holds kSelectedRowsPerSplit rows. A split
      // that already holds that many is left as it is.
      end = run_end(first, splits.size(), held, splits[first].start + kPruneWindowRows, 0, split_at, count_in);
    }
    // The joined range spans from the first start to the last end, so any rows lying between two
    // splits would become part of it.
    joined.push_back({splits[first].start, splits[end - 1].end});
    first = end;
  }
  return joined;
}

ScanExecution::ScanExecution(Ref<const ScanTaskContext> context, DType dtype, std::vector<RowRange> splits,
                             Selection selection, std::optional<uint64_t> limit, ItemBounds bounds)
    : context_(std::move(context)),
      dtype_(std::move(dtype)),
      splits_(std::move(splits)),
      selection_(std::move(selection)),
      limit_(limit),
      bounds_(bounds) {}

// Looks at the current values on every call, so the answer can turn false while the scan runs,
// once each dynamic comparison has its scalar.
bool ScanExecution::awaits_dynamic_value() const {
  const Ref<FilterExpr>& filter = context_->filter;
  if (!filter) return false;
  for (size_t i = 0; i < filter->size(); ++i) {
    const std::shared_ptr<DynamicExprUpdates>& updates = filter->dynamic_updates(i);
    if (!updates) continue;
    for (const DynamicComparisonExpr& expr : updates->exprs())
      if (!expr.scalar()) return true;
  }
  return false;
}

uint64_t ScanExecution::selected_rows() const {
  uint64_t rows = 0;
  for (const RowRange& split : splits_) rows += selected_in(split);
  return limit_ ? std::min(rows, *limit_) : rows;
}

// A small enough limit settles it without counting. A selection without row bounds otherwise
// counts as large, whatever its splits hold. The filter is not consulted, so this bounds the rows
// read for it, not the rows that pass.
bool ScanExecution::selects_at_most(uint64_t rows) const {
  if (limit_ && *limit_ <= rows) return true;
  return selection_.row_bounds() && selected_rows() <= rows;
}

// The split at index is in the window even if it alone is longer than kPruneWindowRows. Were that
// constant 100, splits ending at 40, 90 and 130 from row 0 would give the window [0, 90).
RowRange ScanExecution::prune_window(size_t index) const {
  const uint64_t start = splits_[index].start;
  size_t end = index + 1;
  while (end < splits_.size() && splits_[end].end - start <= kPruneWindowRows) ++end;
  return rows_of(index, end);
}

asio::awaitable<TarnelResult<PrunedRows>> ScanExecution::prune(RowRange rows) const {
  Mask selected = selection_.mask_for_range(rows.start, rows.end).mask;
  if (!context_->filter) {
    // Named first: GCC miscompiles an aggregate built in a co_return.
    PrunedRows all{std::move(selected), {}};
    co_return all;
  }
  TN_CO_ASSIGN_OR_RETURN(PrunedRows kept,
                         co_await prune_mask(std::move(selected), context_->filter, context_->reader, rows));
  // ScanStream slices this mask by offsets from the window's start, so a mask of another length
  // would pair rows with the wrong bits.
  if (kept.mask.len() != rows.len()) {
    co_return TarnelError::other(
        fmt::format("Pruning returned a mask of {} rows for {} rows", kept.mask.len(), rows.len()));
  }
  co_return kept;
}

TarnelResult<std::optional<ScanTask>> ScanExecution::task(size_t first, size_t end, PrunedRows selection) const {
  return build_scan_task(context_, rows_of(first, end), std::move(selection));
}

namespace {

// The first `keep` rows `mask` keeps (all without `keep`).
Mask limited(Mask mask, const std::optional<uint64_t>& keep) {
  if (!keep || *keep >= mask.true_count()) return mask;
  return std::move(mask).limit(*keep);
}

// The mask and the reader calls of a task cost about what a few selected rows
// cost to read: made here, on the worker, the tasks of a small selection all
// start at once instead of one after another behind the loop that starts them.
ScanTask select_and_run(Ref<const ScanTaskContext> context, RowRange rows, Selection selection,
                        std::optional<uint64_t> keep) {
  // The context and selection are taken by value, so the task does not refer back to the
  // ScanExecution that made it.
  Mask mask = limited(selection.mask_for_range(rows.start, rows.end).mask, keep);
  TN_CO_ASSIGN_OR_RETURN(std::optional<ScanTask> task, build_unpruned_scan_task(context, rows, std::move(mask)));
  if (!task) co_return std::optional<ArrayRef>();
  auto awaited = co_await std::move(*task);
  co_return awaited;
}

}  // namespace

ScanTask ScanExecution::selected_task(size_t first, size_t end, std::optional<uint64_t> keep) const {
  return select_and_run(context_, rows_of(first, end), selection_, keep);
}

TarnelResult<std::vector<ScanTask>> ScanExecution::tasks() const {
  std::vector<ScanTask> tasks;
  std::optional<uint64_t> remaining = limit_;
  for (const RowRange& split : splits_) {
    // Without a limit, remaining is empty and never equals 0. With a limit of 10 and splits that
    // select 6, 0 and 7 rows, the tasks get 6 and 4 rows, and the loop ends before any later
    // split.
    if (remaining == uint64_t{0}) break;
    Mask mask = selection_.mask_for_range(split.start, split.end).mask;
    if (selects_none(mask)) continue;
    if (remaining) {
      const uint64_t taken = std::min(mask.true_count(), *remaining);
      mask = limited(std::move(mask), taken);
      *remaining -= taken;
    }
    TN_ASSIGN_OR_RETURN(std::optional<ScanTask> task, build_unpruned_scan_task(context_, split, std::move(mask)));
    if (task) tasks.push_back(std::move(*task));
  }
  return tasks;
}

}  // namespace tarnel
