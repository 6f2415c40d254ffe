/*
 * Offers an array's children, one slot at a time, to the execute-parent kernels and returns the
 * first replacement with the array's statistics copied on.
 */
#include "child_kernels.hpp"

#include "tarnel/array/stats/stats_set.hpp"

namespace tarnel::executor_detail {

ArrayRef with_stats_of(const ArrayRef& original, ArrayRef replacement) {
  // Two arrays on one stats cell already share their statistics, so the copy is skipped.
  if (&original.record().stats_cell() != &replacement.record().stats_cell()) {
    replacement.statistics().set_iter(original.statistics().to_owned());
  }
  return replacement;
}

TarnelResult<std::optional<ArrayRef>> execute_parent_over_children(const ArrayRef& array, ExecutionCtx& ctx) {
  const ArraySlots& slots = array.slots();
  for (size_t i = 0; i < slots.size(); ++i) {
    // An empty slot is passed over but still counted, so the lookup receives the child's real slot
    // index.
    if (!slots[i]) continue;
    TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> replacement,
                        KernelSession::lookup_execute_parent(array, slots[i], i, ctx.kernels(), ctx));
    if (replacement) return std::optional<ArrayRef>(with_stats_of(array, std::move(*replacement)));
  }
  return std::optional<ArrayRef>();
}

}  // namespace tarnel::executor_detail
