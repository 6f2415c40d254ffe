#pragma once
// Expressions: immutable trees over one input, the scope. Every node applies
// a scalar function (with its options) to the values of its children; the
// leaf `root()` stands for the scope itself. A copy shares the function
// record and the children list (two counter increments whatever the size of
// the tree); rewrites build new nodes, nothing changes in place.

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tarnel/array/scalar_fn/scalar_fn.hpp"
#include "tarnel/utils/ref.hpp"

namespace tarnel {

class ExprChildren;
struct Transformed;
struct ExprRewriter;
enum class TraversalOrder : uint8_t;

class Expression {
 public:
  // An empty handle: only what a move leaves behind.
  Expression() noexcept = default;

  // Checks the child count against the function's arity ("Expression arity
  // mismatch: expected {} children but got {}").
  static TarnelResult<Expression> try_new(ScalarFnRef function, std::vector<Expression> children);
  static TarnelResult<Expression> try_new_leaf(ScalarFnRef function);
  static TarnelResult<Expression> try_new_unary(ScalarFnRef function, Expression child);
  static TarnelResult<Expression> try_new_binary(ScalarFnRef function, Expression lhs, Expression rhs);
  static TarnelResult<Expression> try_new_ternary(ScalarFnRef function, Expression first, Expression second,
                                                  Expression third);

  Expression(const Expression&) = default;
  Expression(Expression&&) noexcept = default;
  Expression& operator=(const Expression&) = default;
  Expression& operator=(Expression&&) noexcept = default;
  // Releases deep trees with an explicit stack, never recursing.
  ~Expression();

  explicit operator bool() const noexcept { return static_cast<bool>(children_); }
  const ScalarFnRef& scalar_fn() const noexcept { return function_; }
  std::span<const Expression> children() const noexcept;
  size_t nchildren() const noexcept { return children().size(); }
  // Stops for an index at or beyond the number of children.
  const Expression& child(size_t index) const;
  // Whether the two nodes share one children list.
  bool shares_children(const Expression& other) const noexcept { return children_ == other.children_; }

  // The same function over new children, checked against its arity.
  TarnelResult<Expression> with_children(std::vector<Expression> children) &&;

  // The type of the node's values when the root stands for values of `scope`.
  TarnelResult<DType> return_dtype(const DType& scope) const;

  // The node's values over `scope`: the root is the scope, every other node
  // a scalar-function array over its evaluated children, optimized.
  TarnelResult<ArrayRef> evaluate(const ArrayRef& scope) const;

  // Top-down rewrite (expr/transform.hpp): `f` sees each node before its
  // children; nodes whose children changed are rebuilt, the rest is shared.
  // The result's order is always Continue.
  TarnelResult<Transformed> transform(const std::function<TarnelResult<Transformed>(Expression)>& f) const;
  // The same walk with the down and up patterns of `rewriter` (expr/transform.hpp).
  TarnelResult<Transformed> transform(const ExprRewriter& rewriter) const;
  // Pre-order walk (expr/visit.hpp): `down` sees each node before its
  // children and answers Continue, Skip (not its children) or Stop (nothing more).
  TarnelResult<TraversalOrder> visit(const std::function<TarnelResult<TraversalOrder>(const Expression&)>& down) const;
  // Pre-order walk handing each node's children the scopes its down step
  // chose (expr/visit.hpp); answers whether a step stopped the walk.
  template <class Scope, class Down>
  TarnelResult<bool> visit_scoped(const std::vector<Scope>& scopes, Down&& down) const;
  // An equivalent, simpler expression over `scope` (expr/optimize.hpp).
  TarnelResult<Expression> optimize(const DType& scope) const;
  // Every subtree equal to `needle` replaced by `replacement`.
  Expression replace(const Expression& needle, const Expression& replacement) const;

  // Structural equality: ids, options, then the children pairwise.
  friend bool operator==(const Expression& a, const Expression& b);
  // Hashes exactly what equality compares.
  void hash(Hasher& h) const;

  // The SQL-like form, written by each node's function.
  void fmt_sql(std::string& out) const;
  std::string to_string() const;
  // Expression { function: ScalarFnRef { .. }, children: [..] }
  void fmt_debug(DebugWriter& w) const;

 private:
  Expression(ScalarFnRef function, Ref<const ExprChildren> children) noexcept
      : function_(std::move(function)), children_(std::move(children)) {}
  static TarnelResult<Expression> build(ScalarFnRef function, std::vector<Expression> children);
  void release_children_iteratively() noexcept;

  ScalarFnRef function_;
  Ref<const ExprChildren> children_;
};

// The shared children list of a node.
class ExprChildren final : public RefCounted {
 public:
  explicit ExprChildren(std::vector<Expression> items) : items(std::move(items)) {}
  std::vector<Expression> items;
};

inline std::span<const Expression> Expression::children() const noexcept {
  if (!children_) return {};
  return children_->items;
}

inline Expression::~Expression() {
  if (children_ && children_.is_unique() && !children_->items.empty()) release_children_iteratively();
}

// The SQL-like form (for test failure reports).
std::ostream& operator<<(std::ostream& os, const Expression& expr);

// Hash-map key functor over the structural hash, agreeing with ==.
struct ExpressionHash {
  size_t operator()(const Expression& e) const noexcept {
    Hasher h;
    e.hash(h);
    return static_cast<size_t>(h.finish());
  }
};

// The process-wide root node ("$"), built on first use.
Expression root();
// Whether the node's function is the root function.
bool is_root(const Expression& expr);

}  // namespace tarnel

template <>
struct fmt::formatter<tarnel::Expression> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const tarnel::Expression& e, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
  }
};
