#include "tarnel/scan/scan.hpp"

#include <fmt/format.h>

#include <tarnel/array/dtype/field_path_text.hpp>
#include <tarnel/array/expr/referenced_fields.hpp>
#include <tarnel/array/scalar_fn/fns/dynamic/dynamic.hpp>

namespace tarnel {

TarnelResult<std::vector<FieldMask>> scan_field_masks(const Expression& projection,
                                                      const std::optional<Expression>& filter, const DType& dtype) {
  std::vector<FieldMask> all;
  all.emplace_back(FieldMask::All{});
  if (!dtype.is_struct()) return all;
  TN_ASSIGN_OR_RETURN(FieldPathSet paths, referenced_field_paths(projection, dtype));
  if (filter) {
    TN_ASSIGN_OR_RETURN(FieldPathSet filtered, referenced_field_paths(*filter, dtype));
    paths.insert(filtered.begin(), filtered.end());
  }
  // A path another one covers adds nothing to read; the root covers them all.
  std::vector<FieldPath> kept = minimal_field_paths(std::vector<FieldPath>(paths.begin(), paths.end()));
  std::vector<FieldMask> masks;
  masks.reserve(kept.size());
  for (FieldPath& path : kept) {
    if (path.is_root()) return all;
    masks.emplace_back(FieldMask::Prefix{std::move(path)});
  }
  return masks;
}

namespace {

// The split points inside `bounds` (clipped to the reader's rows), with the
// bounds' ends as the first and last points; none when nothing is left.
std::vector<uint64_t> clip_points(std::vector<uint64_t> points, RowRange bounds, uint64_t rows) {
  const uint64_t start = std::min(bounds.start, rows);
  const uint64_t end = std::min(bounds.end, rows);
  if (start >= end) return {};
  std::vector<uint64_t> clipped{start};
  for (uint64_t point : points) {
    if (point > start && point < end) clipped.push_back(point);
  }
  clipped.push_back(end);
  return clipped;
}

// The rule that joins splits into one task: a task per handful of rows, or
// per split of a dense scan, costs more in set-up, spawns and joins than
// fetching its rows does. From split `first`, which keeps `held` rows, the
// splits after it join the run while each keeps rows (`count_in(index)` of
// them), ends by `last_row` (within one pruning window, whose mask still
// comes from the heap), and either the run holds fewer than
// `kSelectedRowsPerSplit` rows or it spans at most `most_rows` rows with the
// next split; a split that keeps no row is left alone, as it needs no task.
// Returns the split after the run; `split_at(index)` gives a split's rows,
// of `splits`.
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

// The splits of a selection joined ahead by the rule above (runs within a
// window from their first row), and each run of splits that keep no row made
// one, so it still gets no task.
std::vector<uint64_t> join_sparse_splits(const std::vector<uint64_t>& points, const Selection& selection) {
  if (points.size() < 3 || !selection.row_bounds()) return points;
  const size_t splits = points.size() - 1;
  const auto split_at = [&](size_t index) { return RowRange{points[index], points[index + 1]}; };
  const auto count_in = [&](size_t index) { return selection.count_in(points[index], points[index + 1]); };
  std::vector<uint64_t> joined{points.front()};
  for (size_t first = 0; first < splits;) {
    const uint64_t held = count_in(first);
    size_t end = first + 1;
    if (held == 0) {
      while (end < splits && count_in(end) == 0) ++end;
    } else if (held < kSelectedRowsPerSplit) {
      end = run_end(first, splits, held, points[first] + kPruneWindowRows, 0, split_at, count_in);
    }
    joined.push_back(points[end]);
    first = end;
  }
  return joined;
}

}  // namespace

TarnelResult<Scan> Scan::plan(LayoutReaderRef reader, ScanOptions options, TarnelSession session) {
  TN_ASSIGN_OR_RETURN(DType dtype, options.projection.return_dtype(reader->dtype()));
  TN_ASSIGN_OR_RETURN(std::vector<FieldMask> read, scan_field_masks(options.projection, options.filter, reader->dtype()));
  TN_ASSIGN_OR_RETURN(std::vector<uint64_t> points,
                      options.split_by.splits(*reader, RowRange{0, reader->row_count()}, read));
  if (const std::optional<RowRange> bounds = options.selection.row_bounds()) {
    points = join_sparse_splits(clip_points(std::move(points), *bounds, reader->row_count()), options.selection);
  }
  Ref<FilterExpr> filter = options.filter ? make_ref<FilterExpr>(conjuncts_by_field(*options.filter, reader->dtype()))
                                          : Ref<FilterExpr>();
  auto context = make_ref<ScanTaskContext>(std::move(reader), std::move(options.projection), std::move(filter),
                                           std::move(options.map), std::move(session));
  return Scan(std::move(context), std::move(dtype), std::move(points), std::move(options.selection));
}

bool Scan::selects_at_most(uint64_t rows) const {
  const std::optional<RowRange> bounds = selection_.row_bounds();
  return bounds && selection_.count_in(bounds->start, bounds->end) <= rows;
}

bool Scan::awaits_dynamic_value() const {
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

RowRange Scan::prune_window(size_t index) const {
  const uint64_t start = points_[index];
  size_t end = index + 1;
  while (end + 1 < points_.size() && points_[end + 1] - start <= kPruneWindowRows) ++end;
  return {start, points_[end]};
}

asio::awaitable<TarnelResult<PrunedRows>> Scan::prune(RowRange rows) const {
  Mask selected = selection_.mask_for_range(rows.start, rows.end).mask;
  if (!context_->filter) {
    // Named first: GCC miscompiles an aggregate built in a co_return.
    PrunedRows all{std::move(selected), {}};
    co_return all;
  }
  TN_CO_ASSIGN_OR_RETURN(PrunedRows kept,
                         co_await prune_mask(std::move(selected), context_->filter, context_->reader, rows));
  if (kept.mask.len() != rows.len()) {
    co_return TarnelError::other(
        fmt::format("Pruning returned a mask of {} rows for {} rows", kept.mask.len(), rows.len()));
  }
  co_return kept;
}

TarnelResult<std::optional<ScanTask>> Scan::task(size_t first, size_t end, PrunedRows selection) const {
  return build_scan_task(context_, {points_[first], points_[end]}, std::move(selection));
}

namespace {

// The mask and the reader calls of a task cost about what a few selected rows
// cost to read: made here, on the worker, the tasks of a small selection all
// start at once instead of one after another behind the loop that starts them.
ScanTask select_and_run(Ref<const ScanTaskContext> context, RowRange rows, Selection selection) {
  TN_CO_ASSIGN_OR_RETURN(std::optional<ScanTask> task,
                         build_unpruned_scan_task(context, rows, selection.mask_for_range(rows.start, rows.end).mask));
  if (!task) co_return std::optional<ArrayRef>();
  auto awaited = co_await std::move(*task);
  co_return awaited;
}

}  // namespace

uint64_t Scan::selected_in(RowRange rows) const { return selection_.count_in(rows.start, rows.end); }

ScanTask Scan::selected_task(size_t first, size_t end) const {
  return select_and_run(context_, {points_[first], points_[end]}, selection_);
}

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
    if (kept_before == 0 && kept > 0) TN_CO_TRY(co_await start_tasks(1, true));
  }
  co_return kept;
}

void ScanStream::start_selected_task() {
  const size_t first = next_split_;
  size_t end = first + 1;
  const RowRange split = scan_.split(first);
  const uint64_t held = scan_.selected_in(split);
  if (held > 0) {
    end = run_end(
        first, scan_.split_count(), held, split.start + kPruneWindowRows, task_rows_.now(),
        [&](size_t index) { return scan_.split(index); },
        [&](size_t index) { return scan_.selected_in(scan_.split(index)); });
  }
  next_split_ = end;
  if (held > 0) push_task(scan_.selected_task(first, end), end - first);
}

void ScanStream::push_task(ScanTask task, size_t splits) {
  // Started by a free worker: a split whose reads finish without waiting
  // (small ones from a local file) would otherwise run here, one after another.
  tasks_.push(runtime_.spawn_cpu(std::move(task)));
  task_splits_.push_back(splits);
  splits_in_flight_ += splits;
}

asio::awaitable<TarnelResult<void>> ScanStream::start_tasks(size_t limit, bool pruned_only) {
  while (tasks_.size() < limit && next_split_ < scan_.split_count()) {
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
        co_return ok();
      } else {
        const RowRange window = scan_.prune_window(next_split_);
        TN_CO_ASSIGN_OR_RETURN(pruned_, co_await scan_.prune(window));
        pruned_start_ = window.start;
      }
    }
    PrunedRows selection = pruned_.slice(split.start - pruned_start_, split.end - pruned_start_);
    const size_t first = next_split_;
    size_t end = first + 1;
    if (const uint64_t held = selection.mask.true_count(); held > 0) {
      end = run_end(
          first, scan_.split_count(), held, pruned_start_ + pruned_.mask.len(), task_rows_.now(),
          [&](size_t index) { return scan_.split(index); },
          [&](size_t index) {
            const RowRange next = scan_.split(index);
            return pruned_.mask.slice(next.start - pruned_start_, next.end - pruned_start_).true_count();
          });
      if (end > first + 1) {
        selection = pruned_.slice(split.start - pruned_start_, scan_.split(end - 1).end - pruned_start_);
      }
    }
    // Counted once built: a split that failed to build fails again when asked next.
    TN_CO_ASSIGN_OR_RETURN(std::optional<ScanTask> task, scan_.task(first, end, std::move(selection)));
    next_split_ = end;
    if (task) push_task(std::move(*task), end - first);
  }
  co_return ok();
}

asio::awaitable<TarnelResult<std::optional<ArrayRef>>> ScanStream::next() {
  for (;;) {
    TN_CO_TRY(co_await start_tasks(in_flight_.now(), false));
    auto result = co_await tasks_.next();
    if (result && !task_splits_.empty()) {
      splits_in_flight_ -= task_splits_.front();
      task_splits_.pop_front();
    }
    // Started and no longer in flight: taken, or ruled out without a task.
    splits_done_.store(next_split_ - splits_in_flight_, std::memory_order_relaxed);
    if (!result) co_return std::optional<ArrayRef>();
    // A top-N's bound arrives once the consumer has taken its first rows:
    // until then the read-ahead stays at one split, so the splits after it
    // are pruned by the bound rather than read. Tasks join more splits only
    // once the read-ahead is whole, so a consumer that may stop early has
    // one split a task in flight, as many as it took.
    if (++taken_ > kTakesAwaitingDynamicValue || !scan_.awaits_dynamic_value()) {
      if (in_flight_.grow() == 0) task_rows_.grow();
    }
    TN_CO_ASSIGN_OR_RETURN(std::optional<ArrayRef> array, std::move(*result));
    if (array) co_return array;
  }
}

}  // namespace tarnel
