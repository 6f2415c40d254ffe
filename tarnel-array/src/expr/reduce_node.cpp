/*
 * Presents expressions as reduce nodes, so that rules written against the node interface can walk
 * and build them. Children are wrapped on request and new nodes are built from unwrapped children,
 * both carrying the scope along.
 */
#include "tarnel/array/expr/reduce_node.hpp"

namespace tarnel {

ReduceNodeRef ExpressionReduceNode::child(size_t index) const {
  return std::make_shared<const ExpressionReduceNode>(scope_, expr_.child(index));
}

TarnelResult<ReduceNodeRef> ExpressionReduceCtx::new_node(ScalarFnRef function,
                                                          std::span<const ReduceNodeRef> children) const {
  std::vector<Expression> exprs;
  exprs.reserve(children.size());
  for (const ReduceNodeRef& child : children) {
    const Expression* expr = child->as_expression();
    // Nodes of another kind cannot be mixed in: this is a broken contract, not a returned error.
    if (expr == nullptr) tarnel_expect_failed("ReduceNode not an ExpressionReduceNode");
    exprs.push_back(*expr);
  }
  TN_ASSIGN_OR_RETURN(Expression built, Expression::try_new(std::move(function), std::move(exprs)));
  return ReduceNodeRef(std::make_shared<const ExpressionReduceNode>(scope_, std::move(built)));
}

}  // namespace tarnel
