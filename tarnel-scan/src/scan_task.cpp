#include "tarnel/scan/scan_task.hpp"

#include <vector>

namespace tarnel {
namespace {

double selectivity_of(const Mask& m) {
  if (m.all_true()) return 1.0;
  if (m.all_false() || m.len() == 0) return 0.0;
  return static_cast<double>(m.true_count()) / static_cast<double>(m.len());
}

ScanTask run_scan_task(SharedMaskFuture filter_mask, ArrayFuture projection, ScanMap map) {
  TN_CO_ASSIGN_OR_RETURN(Mask mask, co_await filter_mask.get());
  if (selects_none(mask)) co_return std::optional<ArrayRef>();
  TN_CO_ASSIGN_OR_RETURN(ArrayRef array, co_await std::move(projection));
  if (map) {
    TN_CO_ASSIGN_OR_RETURN(array, map(std::move(array)));
  }
  co_return std::optional<ArrayRef>(std::move(array));
}

}  // namespace

asio::awaitable<TarnelResult<Mask>> prune_mask(Mask mask, Ref<FilterExpr> filter, LayoutReaderRef reader,
                                               RowRange rows) {
  // Pruning reads statistics only; every conjunct gets its chance.
  for (const Expression& conjunct : filter->conjuncts()) {
    if (selects_none(mask)) co_return mask;
    TN_CO_ASSIGN_OR_RETURN(SharedMaskFuture pruned, reader->evaluate_pruning(rows, conjunct, mask));
    TN_CO_ASSIGN_OR_RETURN(Mask kept, co_await pruned.get());
    mask = std::move(mask) & kept;
  }
  co_return mask;
}

asio::awaitable<TarnelResult<Mask>> evaluate_filter_mask(Mask mask, Ref<FilterExpr> filter, LayoutReaderRef reader,
                                                         RowRange rows) {
  const auto& conjuncts = filter->conjuncts();
  std::vector<bool> remaining(conjuncts.size(), true);
  while (auto next = filter->next_conjunct(remaining)) {
    const size_t i = *next;
    remaining[i] = false;
    if (selects_none(mask)) co_return mask;
    // A dynamic comparison (a top-N bound, say) may have tightened since the
    // window was pruned: prune this split again with its current value.
    if (const auto& updates = filter->dynamic_updates(i); updates && updates->version() > 0) {
      TN_CO_ASSIGN_OR_RETURN(SharedMaskFuture pruned, reader->evaluate_pruning(rows, conjuncts[i], mask));
      TN_CO_ASSIGN_OR_RETURN(Mask narrowed, co_await pruned.get());
      mask = std::move(mask) & narrowed;
      if (selects_none(mask)) co_return mask;
    }
    TN_CO_ASSIGN_OR_RETURN(SharedMaskFuture filtered,
                           reader->evaluate_filter(rows, conjuncts[i], SharedMaskFuture::ready(mask)));
    TN_CO_ASSIGN_OR_RETURN(Mask kept, co_await filtered.get());
    filter->report_selectivity(i, selectivity_of(kept));
    mask = std::move(kept);
  }
  co_return mask;
}

TarnelResult<std::optional<ScanTask>> build_scan_task(const Ref<const ScanTaskContext>& context, RowRange split,
                                                      Mask selection) {
  if (selects_none(selection)) return std::optional<ScanTask>();
  const uint64_t len = selection.len();
  SharedMaskFuture filter_mask =
      context->filter ? SharedMaskFuture::lazy(context->session, len,
                                               evaluate_filter_mask(std::move(selection), context->filter,
                                                                    context->reader, split))
                      : SharedMaskFuture::ready(std::move(selection));
  TN_ASSIGN_OR_RETURN(ArrayFuture projection,
                      context->reader->evaluate_projection(split, context->projection, filter_mask));
  return std::optional<ScanTask>(run_scan_task(std::move(filter_mask), std::move(projection), context->map));
}

}  // namespace tarnel
