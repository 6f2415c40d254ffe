#pragma once
// The result of one step of `Expression::transform` and of the whole walk.

#include <functional>

#include "tarnel/array/expr/expression.hpp"

namespace tarnel {

enum class TraversalOrder : uint8_t {
  Continue,  // visit the (possibly new) node's children
  Skip,      // keep the node as returned, children unvisited
};

struct Transformed {
  Expression expr;
  bool changed = false;
  TraversalOrder order = TraversalOrder::Continue;

  static Transformed no(Expression e) { return Transformed{std::move(e), false, TraversalOrder::Continue}; }
  static Transformed yes(Expression e) { return Transformed{std::move(e), true, TraversalOrder::Continue}; }
  // A replacement whose children are not visited again.
  static Transformed yes_skip(Expression e) { return Transformed{std::move(e), true, TraversalOrder::Skip}; }
};

using TransformFn = std::function<TarnelResult<Transformed>(Expression)>;

}  // namespace tarnel
