#pragma once
// Pruning's first request under a conjunct costs most: statistics are read
// and the conjunct is rewritten over them, readers are made on the way. A
// caller that knows a scan's filter before it plans the scan (a query
// planner, say) starts that work here, in the background, so the scan's own
// pruning finds it done or under way: readers keep what they learn of a
// conjunct for the next request.

#include <tarnel/array/expr/expression.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/layout/layout_reader.hpp>

namespace tarnel {

// Prunes the reader's first window under each conjunct of `filter` on the
// runtime, each on its own, and forgets the answers; errors too are left
// for the scan to meet. The conjuncts are the scan's (the filter optimized,
// then `conjuncts_by_field`): a caller passes the whole filter at once, so
// that those on one field meet as the scan joins them.
void prune_ahead(const LayoutReaderRef& reader, const Expression& filter, const RuntimeHandle& runtime);

}  // namespace tarnel
