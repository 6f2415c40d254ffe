#include "tarnel/scan/prune_ahead.hpp"

#include <algorithm>

#include "tarnel/scan/filter_expr.hpp"
#include "tarnel/scan/scan.hpp"

namespace tarnel {
namespace {

asio::awaitable<void> prune_first_window(LayoutReaderRef reader, Expression conjunct) {
  const RowRange window{0, std::min(reader->row_count(), kPruneWindowRows)};
  TarnelResult<SharedMaskFuture> pruned = reader->evaluate_pruning(window, conjunct, Mask::new_true(window.len()));
  if (pruned.ok()) static_cast<void>(co_await pruned->get());
}

}  // namespace

void prune_ahead(const LayoutReaderRef& reader, const Expression& filter, const RuntimeHandle& runtime) {
  // Queued, not started here: the caller goes on while the workers prune.
  for (Expression& conjunct : conjuncts_by_field(filter, reader->dtype())) {
    runtime.spawn_cpu(prune_first_window(reader, std::move(conjunct))).detach();
  }
}

}  // namespace tarnel
