#include "tarnel/array/expr/transform.hpp"

namespace tarnel {

TarnelResult<Transformed> Expression::transform(const TransformFn& f) const {
  TN_ASSIGN_OR_RETURN(Transformed step, f(*this));
  if (step.order == TraversalOrder::Skip) return Transformed{std::move(step.expr), step.changed};
  const std::span<const Expression> old_children = step.expr.children();
  std::vector<Expression> children;
  children.reserve(old_children.size());
  bool child_changed = false;
  for (const Expression& child : old_children) {
    TN_ASSIGN_OR_RETURN(Transformed t, child.transform(f));
    child_changed |= t.changed;
    children.push_back(std::move(t.expr));
  }
  if (!child_changed) return Transformed{std::move(step.expr), step.changed};
  TN_ASSIGN_OR_RETURN(Expression rebuilt, std::move(step.expr).with_children(std::move(children)));
  return Transformed::yes(std::move(rebuilt));
}

}  // namespace tarnel
