/*
 * Splits a filter at its top-level Ands, and joins a list of expressions with And or Or into a
 * shallow tree. Both directions keep left-to-right order, though a split and rejoined filter may
 * be nested differently.
 */
#include "tarnel/array/expr/conjuncts.hpp"

#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"

namespace tarnel {
namespace {

// Any other operator is kept whole: (a And b) And (c Or d) gives a, b and (c Or d).
void collect_conjuncts(const Expression& expr, std::vector<Expression>& out) {
  const BinaryOpts* opts = expr.scalar_fn().options_if<BinaryFn>();
  if (opts != nullptr && opts->op == Operator::And) {
    collect_conjuncts(expr.child(0), out);
    collect_conjuncts(expr.child(1), out);
    return;
  }
  out.push_back(expr);
}

// Balanced so that the depth grows with the logarithm of the count.
std::optional<Expression> collect_balanced(std::vector<Expression> exprs, Expression (*join)(Expression, Expression)) {
  if (exprs.empty()) return std::nullopt;
  while (exprs.size() > 1) {
    std::vector<Expression> next;
    next.reserve(exprs.size() / 2 + 1);
    for (size_t i = 0; i + 1 < exprs.size(); i += 2) next.push_back(join(std::move(exprs[i]), std::move(exprs[i + 1])));
    // An odd last expression joins the last pair: a, b, c, d, e become (a b) and ((c d) e), then
    // one tree. The count is at least three here, so `next` has a last element.
    if (exprs.size() % 2 == 1) next.back() = join(std::move(next.back()), std::move(exprs.back()));
    exprs = std::move(next);
  }
  return std::move(exprs.front());
}

}  // namespace

std::vector<Expression> extract_conjuncts(const Expression& expr) {
  std::vector<Expression> out;
  collect_conjuncts(expr, out);
  return out;
}

// An empty list gives no expression, and a single one comes back unchanged.
std::optional<Expression> and_collect(std::vector<Expression> exprs) {
  return collect_balanced(std::move(exprs), &and_expr);
}

std::optional<Expression> or_collect(std::vector<Expression> exprs) {
  return collect_balanced(std::move(exprs), &or_expr);
}

}  // namespace tarnel
