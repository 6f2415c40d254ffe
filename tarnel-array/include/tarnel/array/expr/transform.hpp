#pragma once
// The result of one step of `Expression::transform` and of the whole walk.
// A step answers Continue (walk the node's children), Skip (keep the node as
// returned) or Stop (keep it, and leave every node not yet visited as it is).

#include <functional>
#include <optional>

#include "tarnel/array/expr/expression.hpp"

namespace tarnel {

// What a walk does after a node's down step.
enum class TraversalOrder : uint8_t {
  Skip = 0,      // leave the node's children unvisited, go on with its siblings
  Stop = 1,      // end the whole walk
  Continue = 2,  // visit the node's children
};

struct Transformed {
  Expression expr;
  bool changed = false;
  TraversalOrder order = TraversalOrder::Continue;

  static Transformed no(Expression e) { return Transformed{std::move(e), false, TraversalOrder::Continue}; }
  static Transformed yes(Expression e) { return Transformed{std::move(e), true, TraversalOrder::Continue}; }
  // A replacement whose children are not visited again.
  static Transformed yes_skip(Expression e) { return Transformed{std::move(e), true, TraversalOrder::Skip}; }
  // Ends the walk here: the node as returned, every node not yet visited kept as it is.
  static Transformed stop(Expression e, bool changed) { return Transformed{std::move(e), changed, TraversalOrder::Stop}; }
};

using TransformFn = std::function<TarnelResult<Transformed>(Expression)>;

// A pattern and what replaces a node structurally equal to it.
struct ExprReplacement {
  Expression pattern;
  Expression replacement;
};

// The replacing rewrite: a node equal to the down pattern is replaced before
// its children are walked (the replacement is not walked); after its
// children, a node equal to the up pattern is replaced and marked Skip.
struct ExprRewriter {
  std::optional<ExprReplacement> down;
  std::optional<ExprReplacement> up;
};

}  // namespace tarnel
