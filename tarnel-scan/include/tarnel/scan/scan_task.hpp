#pragma once
// One split of a scan as one task: the split's filter mask (the conjuncts
// evaluated one at a time in the filter's adaptive order, over the rows
// pruning left) and the projection over the rows the mask keeps. Building a
// task starts nothing; the projection is never read when the filter leaves
// no row. Pruning runs before tasks are built, over many splits at once, so
// that a split it rules out costs no task at all, or inside the task when
// the splits are not pruned ahead.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include <tarnel/array/array/array_ref.hpp>
#include <tarnel/array/expr/expression.hpp>
#include <tarnel/layout/layout_reader.hpp>
#include <tarnel/session/session.hpp>
#include <tarnel/utils/ref.hpp>

#include "tarnel/scan/filter_expr.hpp"

namespace tarnel {

// What a task does with its split's array; empty: nothing.
using ScanMap = std::function<TarnelResult<ArrayRef>(ArrayRef)>;

// What every task of one scan shares; immutable once built.
struct ScanTaskContext : RefCounted {
  ScanTaskContext(LayoutReaderRef reader, Expression projection, Ref<FilterExpr> filter, ScanMap map,
                  TarnelSession session)
      : reader(std::move(reader)),
        projection(std::move(projection)),
        filter(std::move(filter)),
        map(std::move(map)),
        session(std::move(session)) {}
  LayoutReaderRef reader;
  Expression projection;
  Ref<FilterExpr> filter;  // null without a filter
  ScanMap map;
  TarnelSession session;
};

// The split's projected rows, or nothing when no row remains.
using ScanTask = asio::awaitable<TarnelResult<std::optional<ArrayRef>>>;

// Whether a mask keeps no row.
inline bool selects_none(const Mask& mask) { return mask.true_count() == 0; }

// A split's rows that pruning left, with the version of each conjunct's
// dynamic comparisons (a top-N bound, say) that pruning used, by conjunct
// index: none for a conjunct without them, or not pruned with. A conjunct
// is pruned again before it filters only when its version has risen since.
struct PrunedRows {
  Mask mask;
  std::vector<std::optional<uint64_t>> versions;
  // Rows [start, end) of these, pruned at the same versions.
  PrunedRows slice(uint64_t start, uint64_t end) const { return {mask.slice(start, end), versions}; }
};

// The task of rows [split.start, split.end) under `selection` (a mask of the
// split's length, already pruned); none when the selection keeps no row.
TarnelResult<std::optional<ScanTask>> build_scan_task(const Ref<const ScanTaskContext>& context, RowRange split,
                                                      PrunedRows selection);
// The same for rows not pruned yet: the task prunes them first, under the
// filter, when it runs.
TarnelResult<std::optional<ScanTask>> build_unpruned_scan_task(const Ref<const ScanTaskContext>& context,
                                                               RowRange split, Mask selection);

// `mask` (over `rows`) without the rows that statistics rule out for some
// conjunct of `filter`; reads no data.
asio::awaitable<TarnelResult<PrunedRows>> prune_mask(Mask mask, Ref<FilterExpr> filter, LayoutReaderRef reader,
                                                     RowRange rows);

// The pruned rows narrowed to those of `rows` that pass every conjunct of `filter`.
asio::awaitable<TarnelResult<Mask>> evaluate_filter_mask(PrunedRows pruned, Ref<FilterExpr> filter,
                                                         LayoutReaderRef reader, RowRange rows);

}  // namespace tarnel
