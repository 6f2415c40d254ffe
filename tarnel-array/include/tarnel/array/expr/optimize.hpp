#pragma once
// The expression optimizer: each node's function rewrites the node (untyped
// simplification, typed simplification, then the reduce rule shared with
// arrays) until nothing changes; range conditions written as two
// comparisons of one field then become a single between node.

#include <unordered_map>

#include "tarnel/array/expr/expression.hpp"
#include "tarnel/array/scalar_fn/reduce.hpp"

namespace tarnel {

// A node whose rewrites still change it after this many passes is reported.
inline constexpr size_t kMaxOptimizationPasses = 100;

// Result types over one scope, cached per expression for one optimization.
class ScopeSimplifyCtx final : public SimplifyCtx {
 public:
  explicit ScopeSimplifyCtx(const DType& scope) : scope_(scope) {}
  // The root is answered from the scope and never cached; errors are not cached.
  TarnelResult<DType> return_dtype(const Expression& expr) const override;
  size_t cached_count() const { return cache_.size(); }

 private:
  const DType& scope_;
  mutable std::unordered_map<Expression, DType, ExpressionHash> cache_;
};

// Two comparisons of one field against literals, at the top level of a
// conjunction, become between(field, lower, upper); the conjunction is
// rebuilt balanced (a lone literal true when nothing is left).
Expression match_between(const Expression& expr);

}  // namespace tarnel
