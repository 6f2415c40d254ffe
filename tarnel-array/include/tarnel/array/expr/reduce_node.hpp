#pragma once
// The expression side of the nodes that scalar-function rewrite rules see:
// a node is an expression with the scope type its root stands for, and the
// context builds new expression nodes over the same scope.

#include "tarnel/array/expr/expression.hpp"
#include "tarnel/array/scalar_fn/reduce.hpp"

namespace tarnel {

class ExpressionReduceNode final : public ReduceNode {
 public:
  ExpressionReduceNode(DType scope, Expression expr) : scope_(std::move(scope)), expr_(std::move(expr)) {}

  const Expression* as_expression() const override { return &expr_; }
  const Expression& expression() const { return expr_; }
  const DType& scope() const { return scope_; }
  TarnelResult<DType> node_dtype() const override { return expr_.return_dtype(scope_); }
  std::optional<ScalarFnRef> scalar_fn() const override { return expr_.scalar_fn(); }
  // Over the same scope; stops for an index beyond the children.
  ReduceNodeRef child(size_t index) const override;
  size_t child_count() const override { return expr_.nchildren(); }

 private:
  DType scope_;
  Expression expr_;
};

class ExpressionReduceCtx final : public ReduceCtx {
 public:
  explicit ExpressionReduceCtx(DType scope) : scope_(std::move(scope)) {}
  // Stops for a child that is not an expression node.
  TarnelResult<ReduceNodeRef> new_node(ScalarFnRef function, std::span<const ReduceNodeRef> children) const override;

 private:
  DType scope_;
};

}  // namespace tarnel
