/*
 * Turns one split of a scan into a coroutine that settles which rows survive and then yields their
 * projected array, or nullopt when none do. One builder takes rows that were already pruned, the
 * other a raw selection that it prunes as part of computing the filter mask. Either way one mask
 * future goes both to the projection and to the task that awaits it. Pruning hands the versions of
 * the dynamic comparisons it used to filtering, which prunes again only where a version has moved
 * on.
 */
#include "tarnel/scan/scan_task.hpp"

#include <vector>

namespace tarnel {
namespace {

// The share of the mask's whole length that is true: 25 of 100 rows give 0.25. The length check
// keeps 0/0, a NaN, away from report_selectivity, which stops the program on values outside 0 to
// 1.
double selectivity_of(const Mask& m) {
  if (m.all_true()) return 1.0;
  if (m.all_false() || m.len() == 0) return 0.0;
  return static_cast<double>(m.true_count()) / static_cast<double>(m.len());
}

ScanTask run_scan_task(MaskFuture filter_mask, ArrayFuture projection, ScanMap map) {
  TN_CO_ASSIGN_OR_RETURN(Mask mask, co_await filter_mask.get());
  // The mask is awaited before the projection, so a split whose rows are all filtered out ends
  // here without awaiting the array.
  if (selects_none(mask)) co_return std::optional<ArrayRef>();
  TN_CO_ASSIGN_OR_RETURN(ArrayRef array, co_await std::move(projection));
  if (map) {
    TN_CO_ASSIGN_OR_RETURN(array, map(std::move(array)));
  }
  co_return std::optional<ArrayRef>(std::move(array));
}

}  // namespace

// Filter and reader come by value because a coroutine keeps its own copies of such parameters;
// `conjuncts` below refers into that copy of the filter and stays valid across each co_await.
asio::awaitable<TarnelResult<PrunedRows>> prune_mask(Mask mask, Ref<FilterExpr> filter, LayoutReaderRef reader,
                                                     RowRange rows) {
  const auto& conjuncts = filter->conjuncts();
  std::vector<std::optional<uint64_t>> versions(conjuncts.size());
  // Pruning reads statistics only; every conjunct gets its chance.
  for (size_t i = 0; i < conjuncts.size(); ++i) {
    // Breaking here leaves later versions unset, which does no harm: evaluate_filter_mask returns
    // an empty mask before it looks at them.
    if (selects_none(mask)) break;
    // Taken before pruning: a value that changes meanwhile counts as newer.
    if (const auto& updates = filter->dynamic_updates(i)) versions[i] = updates->version();
    TN_CO_ASSIGN_OR_RETURN(MaskFuture pruned, reader->evaluate_pruning(rows, conjuncts[i], mask));
    TN_CO_ASSIGN_OR_RETURN(Mask kept, co_await pruned.get());
    mask = std::move(mask) & kept;
  }
  // Named first: GCC miscompiles an aggregate built in a co_return.
  PrunedRows pruned{std::move(mask), std::move(versions)};
  co_return pruned;
}

asio::awaitable<TarnelResult<Mask>> evaluate_filter_mask(PrunedRows pruned, Ref<FilterExpr> filter,
                                                         LayoutReaderRef reader, RowRange rows) {
  // Narrows the mask one conjunct at a time, in the order the filter currently prefers.
  const auto& conjuncts = filter->conjuncts();
  Mask mask = std::move(pruned.mask);
  std::vector<std::optional<uint64_t>>& versions = pruned.versions;
  // Entries added here are nullopt, which the version test below reads as never pruned with.
  versions.resize(conjuncts.size());
  std::vector<bool> remaining(conjuncts.size(), true);
  // The next conjunct is asked for anew each round, so selectivities reported meanwhile can change
  // the order halfway through. Clearing the flag right away lets each conjunct run at most once
  // and ends the loop.
  while (auto next = filter->next_conjunct(remaining)) {
    const size_t i = *next;
    remaining[i] = false;
    if (selects_none(mask)) co_return mask;
    // A dynamic comparison may have tightened since these rows were pruned
    // with it: prune them again with its current value, and only then.
    if (const auto& updates = filter->dynamic_updates(i)) {
      const uint64_t version = updates->version();
      // With version 3 recorded and 5 current the rows are pruned again; with 5 and 5 the step is
      // skipped.
      if (!versions[i] || *versions[i] < version) {
        versions[i] = version;
        TN_CO_ASSIGN_OR_RETURN(MaskFuture narrowed, reader->evaluate_pruning(rows, conjuncts[i], mask));
        TN_CO_ASSIGN_OR_RETURN(Mask kept, co_await narrowed.get());
        mask = std::move(mask) & kept;
        if (selects_none(mask)) co_return mask;
      }
    }
    TN_CO_ASSIGN_OR_RETURN(MaskFuture filtered,
                           reader->evaluate_filter(rows, conjuncts[i], MaskFuture::ready(mask)));
    TN_CO_ASSIGN_OR_RETURN(Mask kept, co_await filtered.get());
    filter->report_selectivity(i, selectivity_of(kept));
    // Unlike a pruning result, this one replaces the mask without an intersection, so
    // evaluate_filter must already confine it to the rows it was given.
    mask = std::move(kept);
  }
  co_return mask;
}

namespace {

asio::awaitable<TarnelResult<Mask>> prune_and_filter_mask(Mask mask, Ref<FilterExpr> filter, LayoutReaderRef reader,
                                                          RowRange rows) {
  TN_CO_ASSIGN_OR_RETURN(PrunedRows pruned, co_await prune_mask(std::move(mask), filter, reader, rows));
  auto awaited = co_await evaluate_filter_mask(std::move(pruned), std::move(filter), std::move(reader), rows);
  co_return awaited;
}

// The projection is requested while the task is being built, so a failure there is returned by the
// builder and not by the task. It must also come before the return, which moves filter_mask away.
TarnelResult<std::optional<ScanTask>> task_over(const Ref<const ScanTaskContext>& context, RowRange split,
                                                MaskFuture filter_mask) {
  TN_ASSIGN_OR_RETURN(ArrayFuture projection,
                      context->reader->evaluate_projection(split, context->projection, filter_mask));
  return std::optional<ScanTask>(run_scan_task(std::move(filter_mask), std::move(projection), context->map));
}

}  // namespace

TarnelResult<std::optional<ScanTask>> build_scan_task(const Ref<const ScanTaskContext>& context, RowRange split,
                                                      PrunedRows selection) {
  if (selects_none(selection.mask)) return std::optional<ScanTask>();
  if (!context->filter) return task_over(context, split, MaskFuture::ready(std::move(selection.mask)));
  // Read beforehand because the call below moves the selection, and the order in which arguments
  // are evaluated is unspecified.
  const uint64_t len = selection.mask.len();
  return task_over(context, split,
                   MaskFuture::lazy(context->session, len,
                                          evaluate_filter_mask(std::move(selection), context->filter,
                                                               context->reader, split)));
}

// Here pruning waits inside the lazy mask too, so only a selection that is empty from the start
// gives nullopt; one that pruning empties still gets a task, which then yields no array.
TarnelResult<std::optional<ScanTask>> build_unpruned_scan_task(const Ref<const ScanTaskContext>& context,
                                                               RowRange split, Mask selection) {
  if (selects_none(selection)) return std::optional<ScanTask>();
  if (!context->filter) return task_over(context, split, MaskFuture::ready(std::move(selection)));
  const uint64_t len = selection.len();
  return task_over(context, split,
                   MaskFuture::lazy(context->session, len,
                                          prune_and_filter_mask(std::move(selection), context->filter,
                                                                context->reader, split)));
}

}  // namespace tarnel
