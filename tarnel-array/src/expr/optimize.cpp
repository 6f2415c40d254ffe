/*
 * Rewrites an expression until no rule changes it, working on one node at a time. optimize_node
 * settles the node, then its children, then the node once more if a child changed; an empty
 * Rewrite lets it keep unchanged subtrees as they are. One ScopeSimplifyCtx serves the whole run,
 * so types worked out for one rule are reused by later ones. Expression::optimize ends by pairing
 * range comparisons with match_between.
 */
#include "tarnel/array/expr/optimize.hpp"

#include "tarnel/array/expr/reduce_node.hpp"

namespace tarnel {
namespace {

// A rewritten node, or none when nothing changed.
using Rewrite = std::optional<Expression>;

TarnelResult<Rewrite> simplify_node(const Expression& node, const DType& scope, const ScopeSimplifyCtx& ctx) {
  Expression current = node;
  bool any_change = false;
  for (size_t pass = 0;; ++pass) {
    bool changed = false;
    TN_ASSIGN_OR_RETURN(Rewrite untyped, current.scalar_fn().simplify_untyped(current));
    if (untyped) {
      current = std::move(*untyped);
      changed = true;
    }
    TN_ASSIGN_OR_RETURN(Rewrite typed, current.scalar_fn().simplify(current, ctx));
    if (typed) {
      current = std::move(*typed);
      changed = true;
    }
    // Built anew in each pass, so that reduce sees what the two simplify steps left behind.
    const ExpressionReduceNode reduce_node(scope, current);
    const ExpressionReduceCtx reduce_ctx(scope);
    TN_ASSIGN_OR_RETURN(std::optional<ReduceNodeRef> reduced, current.scalar_fn().reduce(reduce_node, reduce_ctx));
    if (reduced) {
      const Expression* expr = (*reduced)->as_expression();
      if (expr == nullptr) tarnel_expect_failed("ReduceNode not an ExpressionReduceNode");
      current = *expr;
      changed = true;
    }
    if (!changed) break;
    any_change = true;
    // The test comes after the break, so a quiet pass is never an error. With a limit of 2, passes
    // 0 and 1 may change the node, and a change in pass 2 fails.
    if (pass >= kMaxOptimizationPasses) {
      return TarnelError::other("Exceeded maximum optimization iterations (possible infinite loop)");
    }
  }
  if (!any_change) return Rewrite();
  return Rewrite(std::move(current));
}

// Down: the node first, then its children; up again when a child changed.
TarnelResult<Rewrite> optimize_node(const Expression& node, const DType& scope, const ScopeSimplifyCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Rewrite simplified, simplify_node(node, scope, ctx));
  const bool self_changed = simplified.has_value();
  Expression current = self_changed ? std::move(*simplified) : node;

  std::vector<Expression> children;
  children.reserve(current.nchildren());
  bool child_changed = false;
  for (const Expression& child : current.children()) {
    TN_ASSIGN_OR_RETURN(Rewrite optimized, optimize_node(child, scope, ctx));
    child_changed |= optimized.has_value();
    children.push_back(optimized ? std::move(*optimized) : child);
  }
  if (child_changed) {
    TN_ASSIGN_OR_RETURN(Expression rebuilt, std::move(current).with_children(std::move(children)));
    // New children give the node's own rules another chance. Only the node is simplified here;
    // children that this step creates are not walked.
    TN_ASSIGN_OR_RETURN(Rewrite again, simplify_node(rebuilt, scope, ctx));
    return Rewrite(again ? std::move(*again) : std::move(rebuilt));
  }
  if (self_changed) return Rewrite(std::move(current));
  return Rewrite();
}

}  // namespace

TarnelResult<DType> ScopeSimplifyCtx::return_dtype(const Expression& expr) const {
  if (is_root(expr)) return scope_;
  // The key is the expression alone, which holds because a context serves a single scope. Equal
  // subtrees are typed once.
  if (auto it = cache_.find(expr); it != cache_.end()) return it->second;
  std::vector<DType> child_types;
  child_types.reserve(expr.nchildren());
  for (const Expression& child : expr.children()) {
    TN_ASSIGN_OR_RETURN(DType dtype, return_dtype(child));
    child_types.push_back(std::move(dtype));
  }
  TN_ASSIGN_OR_RETURN(DType dtype, expr.scalar_fn().return_dtype(child_types));
  // A type that fails to resolve has returned by now, so the cache holds successes only.
  cache_.insert_or_assign(expr, dtype);
  return dtype;
}

TarnelResult<Expression> Expression::optimize(const DType& scope) const {
  const ScopeSimplifyCtx ctx(scope);
  TN_ASSIGN_OR_RETURN(Rewrite optimized, optimize_node(*this, scope, ctx));
  return match_between(optimized ? *optimized : *this);
}

}  // namespace tarnel
