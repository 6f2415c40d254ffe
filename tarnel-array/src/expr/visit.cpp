#include "tarnel/array/expr/visit.hpp"

namespace tarnel {

TarnelResult<TraversalOrder> Expression::visit(
    const std::function<TarnelResult<TraversalOrder>(const Expression&)>& down) const {
  TN_ASSIGN_OR_RETURN(TraversalOrder order, down(*this));
  if (order == TraversalOrder::Stop) return TraversalOrder::Stop;
  // A skipped node is done; its parent goes on with the next sibling.
  if (order == TraversalOrder::Skip) return TraversalOrder::Continue;
  for (const Expression& child : children()) {
    TN_ASSIGN_OR_RETURN(TraversalOrder child_order, child.visit(down));
    if (child_order == TraversalOrder::Stop) return TraversalOrder::Stop;
  }
  return TraversalOrder::Continue;
}

}  // namespace tarnel
