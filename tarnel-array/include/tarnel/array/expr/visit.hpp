#pragma once
// Read-only walks over expression trees. `Expression::visit` runs one down
// step per node in pre-order; `Expression::visit_scoped` also hands a list of
// scopes from each node to its children, which the node's step chooses (an
// analysis tracking, say, the field paths read above a node).

#include <utility>
#include <vector>

#include "tarnel/array/expr/expression.hpp"
#include "tarnel/array/expr/transform.hpp"

namespace tarnel {

// The answer of a scoped down step: Stop, Skip, or Continue with the scopes
// every child of the node is walked with.
template <class Scope>
struct ScopedStep {
  TraversalOrder order = TraversalOrder::Continue;
  std::vector<Scope> scopes;

  static ScopedStep stop() { return ScopedStep{TraversalOrder::Stop, {}}; }
  static ScopedStep skip() { return ScopedStep{TraversalOrder::Skip, {}}; }
  static ScopedStep descend(std::vector<Scope> scopes) { return ScopedStep{TraversalOrder::Continue, std::move(scopes)}; }
};

// `down(node, scopes)` answers TarnelResult<ScopedStep<Scope>>.
template <class Scope, class Down>
TarnelResult<bool> Expression::visit_scoped(const std::vector<Scope>& scopes, Down&& down) const {
  TN_ASSIGN_OR_RETURN(ScopedStep<Scope> step, down(*this, scopes));
  if (step.order == TraversalOrder::Stop) return true;
  if (step.order == TraversalOrder::Skip) return false;
  for (const Expression& child : children()) {
    TN_ASSIGN_OR_RETURN(bool stopped, child.visit_scoped(step.scopes, down));
    if (stopped) return true;
  }
  return false;
}

}  // namespace tarnel
