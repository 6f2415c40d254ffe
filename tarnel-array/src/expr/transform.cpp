#include "tarnel/array/expr/transform.hpp"

namespace tarnel {

TarnelResult<Transformed> Expression::transform(const TransformFn& f) const {
  TN_ASSIGN_OR_RETURN(Transformed step, f(*this));
  if (step.order != TraversalOrder::Continue) return step;
  const std::span<const Expression> old_children = step.expr.children();
  std::vector<Expression> children;
  children.reserve(old_children.size());
  bool child_changed = false;
  TraversalOrder order = TraversalOrder::Continue;
  for (const Expression& child : old_children) {
    // After a Stop the remaining children are taken over as they are.
    if (order == TraversalOrder::Stop) {
      children.push_back(child);
      continue;
    }
    TN_ASSIGN_OR_RETURN(Transformed t, child.transform(f));
    child_changed |= t.changed;
    if (t.order == TraversalOrder::Stop) order = TraversalOrder::Stop;
    children.push_back(std::move(t.expr));
  }
  if (!child_changed) return Transformed{std::move(step.expr), step.changed, order};
  TN_ASSIGN_OR_RETURN(Expression rebuilt, std::move(step.expr).with_children(std::move(children)));
  return Transformed{std::move(rebuilt), true, order};
}

}  // namespace tarnel
