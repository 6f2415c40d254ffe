/*
 * Builds, types, compares, hashes, prints and releases expression trees, where a node is a scalar
 * function over a reference-counted list of children. The factories and with_children all go
 * through build, which checks the number of children. Typing, comparing and hashing recurse to the
 * depth of the tree, while releasing children uses an explicit stack.
 */
#include "tarnel/array/expr/expression.hpp"

#include "tarnel/array/scalar_fn/fns/root.hpp"

namespace tarnel {

TarnelResult<Expression> Expression::build(ScalarFnRef function, std::vector<Expression> children) {
  const Arity arity = function.arity();
  // Only the number of children is checked here; their types first matter in return_dtype.
  if (!arity.accepts(children.size())) {
    return TarnelError::other(
        fmt::format("Expression arity mismatch: expected {} children but got {}", arity, children.size()));
  }
  return Expression(std::move(function), make_ref<ExprChildren>(std::move(children)));
}

TarnelResult<Expression> Expression::try_new(ScalarFnRef function, std::vector<Expression> children) {
  return build(std::move(function), std::move(children));
}

TarnelResult<Expression> Expression::try_new_leaf(ScalarFnRef function) { return build(std::move(function), {}); }

TarnelResult<Expression> Expression::try_new_unary(ScalarFnRef function, Expression child) {
  std::vector<Expression> children;
  children.push_back(std::move(child));
  return build(std::move(function), std::move(children));
}

TarnelResult<Expression> Expression::try_new_binary(ScalarFnRef function, Expression lhs, Expression rhs) {
  std::vector<Expression> children;
  children.reserve(2);
  children.push_back(std::move(lhs));
  children.push_back(std::move(rhs));
  return build(std::move(function), std::move(children));
}

TarnelResult<Expression> Expression::try_new_ternary(ScalarFnRef function, Expression first, Expression second,
                                                     Expression third) {
  std::vector<Expression> children;
  children.reserve(3);
  children.push_back(std::move(first));
  children.push_back(std::move(second));
  children.push_back(std::move(third));
  return build(std::move(function), std::move(children));
}

// Moves descendants onto a heap-allocated stack, so dropping a deep tree does not nest a
// destructor call per level. The caller must own children_ alone and it must not be null, because
// this first list is emptied without a test.
void Expression::release_children_iteratively() noexcept {
  // Only lists held by nobody else are emptied, so a subtree shared with
  // another tree is left untouched; each released node then has no children
  // of its own to recurse into.
  auto take_items = [](const Ref<const ExprChildren>& list) -> std::vector<Expression>& {
    // Lists are held as const because trees may share them; casting that away is acceptable only
    // for a list with a single owner.
    return const_cast<ExprChildren&>(*list).items;
  };
  std::vector<Expression> stack = std::move(take_items(children_));
  // The standard does not promise that a moved-from vector is empty, so it is cleared explicitly.
  take_items(children_).clear();
  while (!stack.empty()) {
    Expression node = std::move(stack.back());
    stack.pop_back();
    // For a shared list, the node merely drops its reference and the other holders keep the
    // children.
    if (node.children_ && node.children_.is_unique()) {
      std::vector<Expression>& items = take_items(node.children_);
      for (Expression& child : items) stack.push_back(std::move(child));
      items.clear();
    }
  }
}

const Expression& Expression::child(size_t index) const {
  const std::span<const Expression> all = children();
  TN_ASSERT(index < all.size(), "index < self.children.len()");
  return all[index];
}

TarnelResult<Expression> Expression::with_children(std::vector<Expression> children) && {
  return build(std::move(function_), std::move(children));
}

// Types are worked out from the leaves up: the root has the scope's type, and any other node asks
// its function, passing its children's types in order. The first failing child ends the walk.
TarnelResult<DType> Expression::return_dtype(const DType& scope) const {
  if (function_.is<RootFn>()) return scope;
  std::vector<DType> child_types;
  child_types.reserve(nchildren());
  for (const Expression& child : children()) {
    TN_ASSIGN_OR_RETURN(DType dtype, child.return_dtype(scope));
    child_types.push_back(std::move(dtype));
  }
  return function_.return_dtype(child_types);
}

bool operator==(const Expression& a, const Expression& b) {
  if (a.function_.id() != b.function_.id()) return false;
  // Options are compared only once the ids match, so both sides belong to the same function id.
  if (!a.function_.options_eq(b.function_.as_options())) return false;
  // Nodes holding the same list need no walk, which makes comparing a tree with a mostly shared
  // copy cheap.
  if (a.shares_children(b)) return true;
  const std::span<const Expression> x = a.children(), y = b.children();
  if (x.size() != y.size()) return false;
  for (size_t i = 0; i < x.size(); ++i) {
    if (!(x[i] == y[i])) return false;
  }
  return true;
}

void Expression::hash(Hasher& h) const {
  function_.hash(h);
  // Writing the count first keeps shapes apart: f(g, h) feeds counts 2, 0, 0 and f(g(h)) feeds 1,
  // 1, 0.
  h.write_usize(nchildren());
  for (const Expression& child : children()) child.hash(h);
}

void Expression::fmt_sql(std::string& out) const { function_.fmt_sql(*this, out); }

std::string Expression::to_string() const {
  std::string out;
  fmt_sql(out);
  return out;
}

void Expression::fmt_debug(DebugWriter& w) const {
  w.record("Expression").field("function", function_).field_with("children", [&](DebugWriter& cw) {
    cw.list().entries(children()).finish();
  }).finish();
}

Expression root() {
  // Built on the first call and kept for the life of the process; callers receive copies.
  static const Expression kRoot =
      tarnel_expect(Expression::try_new_leaf(make_scalar_fn<RootFn>()), "Creating root() shouldn't fail");
  return kRoot;
}

bool is_root(const Expression& expr) {
  const ScalarFnRef& function = expr.scalar_fn();
  // Either a matching id or the RootFn type is enough to count as the root.
  return function.id() == RootFn::id() || function.is<RootFn>();
}

}  // namespace tarnel
