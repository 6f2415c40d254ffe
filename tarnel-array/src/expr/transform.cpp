#include "tarnel/array/expr/transform.hpp"

namespace tarnel {

namespace {

// One node: the down step, then (unless it skipped) the children, then the
// up step when the node's order is still Continue. The order answered is the
// node's own, so that a Stop below ends the walk of the siblings after it.
TarnelResult<Transformed> walk(const Expression& node, const TransformFn& down, const TransformFn* up) {
  TN_ASSIGN_OR_RETURN(Transformed step, down(node));
  if (step.order == TraversalOrder::Stop) return step;
  Transformed result{std::move(step.expr), step.changed, TraversalOrder::Continue};
  if (step.order == TraversalOrder::Continue) {
    const std::span<const Expression> old_children = result.expr.children();
    std::vector<Expression> children;
    children.reserve(old_children.size());
    bool child_changed = false;
    TraversalOrder last = TraversalOrder::Continue;
    for (const Expression& child : old_children) {
      // After a Stop the remaining children are taken over as they are.
      if (last == TraversalOrder::Stop) {
        children.push_back(child);
        continue;
      }
      TN_ASSIGN_OR_RETURN(Transformed t, walk(child, down, up));
      child_changed |= t.changed;
      last = t.order;
      children.push_back(std::move(t.expr));
    }
    if (child_changed) {
      TN_ASSIGN_OR_RETURN(result.expr, std::move(result.expr).with_children(std::move(children)));
      result.changed = true;
      result.order = last;
    }
  }
  if (up != nullptr && result.order == TraversalOrder::Continue) {
    TN_ASSIGN_OR_RETURN(Transformed replaced, (*up)(result.expr));
    if (replaced.changed) return Transformed::yes_skip(std::move(replaced.expr));
  }
  return result;
}

TransformFn replacing(const ExprReplacement& r) {
  return [&r](Expression node) -> TarnelResult<Transformed> {
    if (node == r.pattern) return Transformed::yes_skip(r.replacement);
    return Transformed::no(std::move(node));
  };
}

}  // namespace

TarnelResult<Transformed> Expression::transform(const TransformFn& f) const {
  TN_ASSIGN_OR_RETURN(Transformed result, walk(*this, f, nullptr));
  result.order = TraversalOrder::Continue;
  return result;
}

TarnelResult<Transformed> Expression::transform(const ExprRewriter& rewriter) const {
  const TransformFn down = rewriter.down ? replacing(*rewriter.down)
                                         : [](Expression node) -> TarnelResult<Transformed> {
    return Transformed::no(std::move(node));
  };
  const TransformFn up = rewriter.up ? replacing(*rewriter.up) : TransformFn();
  TN_ASSIGN_OR_RETURN(Transformed result, walk(*this, down, rewriter.up ? &up : nullptr));
  result.order = TraversalOrder::Continue;
  return result;
}

}  // namespace tarnel
