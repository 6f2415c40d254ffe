#include "tarnel/scan/prune_ahead.hpp"

#include <algorithm>

#include "tarnel/scan/filter_expr.hpp"
#include "tarnel/scan/tuning.hpp"

namespace tarnel {
namespace {

asio::awaitable<void> prune_first_window(LayoutReaderRef reader, Expression conjunct) {
  const RowRange window{0, std::min(reader->row_count(), kPruneWindowRows)};
  TarnelResult<MaskFuture> pruned = reader->evaluate_pruning(window, conjunct, Mask::new_true(window.len()));
  if (pruned.ok()) static_cast<void>(co_await pruned->get());
}

}  // namespace

void prune_ahead(const LayoutReaderRef& reader, const Expression& filter, const RuntimeHandle& runtime) {
  // Optimized as the scan optimizes its filter, so that the conjuncts are
  // the very ones it prunes with; a filter that does not optimize is the
  // scan's to report.
  const TarnelResult<Expression> optimized = filter.optimize(reader->dtype());
  if (!optimized.ok()) return;
  // Queued, not started here: the caller goes on while the workers prune.
  for (Expression& conjunct : conjuncts_by_field(*optimized, reader->dtype())) {
    runtime.spawn_cpu(prune_first_window(reader, std::move(conjunct))).detach();
  }
}

}  // namespace tarnel
