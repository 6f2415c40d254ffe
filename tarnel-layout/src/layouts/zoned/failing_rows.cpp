/*
 * Builds the negation of a filter: an expression that holds for the rows where the filter is false
 * or null. failing_rows recurses through And and Or and gives nothing for a shape it can't negate,
 * which a caller must read as "unknown", not as "no row fails".
 */
#include "tarnel/layout/layouts/zoned/failing_rows.hpp"

#include <tarnel/array/scalar_fn/fns/between/between.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/is_null/is_null.hpp>

namespace tarnel {
namespace {

// Needs a comparison operator: the default branch stands for Lte, so another operator would come
// back as Gt.
Operator complement(Operator op) {
  switch (op) {
    case Operator::Eq: return Operator::NotEq;
    case Operator::NotEq: return Operator::Eq;
    case Operator::Gt: return Operator::Lte;
    case Operator::Gte: return Operator::Lt;
    case Operator::Lt: return Operator::Gte;
    default: return Operator::Gt;  // Lte
  }
}

// `fails` or a null in any of `operands`, which make the filter null.
Expression or_null(Expression fails, std::initializer_list<const Expression*> operands) {
  for (const Expression* operand : operands) fails = or_expr(std::move(fails), is_null(*operand));
  return fails;
}

}  // namespace

std::optional<Expression> failing_rows(const Expression& filter) {
  const ScalarFnRef& fn = filter.scalar_fn();
  if (const auto* binary = fn.options_if<BinaryFn>()) {
    const Expression& a = filter.child(0);
    const Expression& b = filter.child(1);
    if (is_comparison(binary->op)) return or_null(binary_expr(complement(binary->op), a, b), {&a, &b});
    if (!is_boolean(binary->op)) return std::nullopt;
    std::optional<Expression> fails_a = failing_rows(a);
    std::optional<Expression> fails_b = failing_rows(b);
    // One unknown side spoils the whole, even for And: leaving it out would miss rows that fail on
    // that side alone.
    if (!fails_a || !fails_b) return std::nullopt;
    // x > 3 and y < 7 fails where x <= 3 or y >= 7; with Or both sides have to fail.
    return binary->op == Operator::And ? or_expr(std::move(*fails_a), std::move(*fails_b))
                                       : and_expr(std::move(*fails_a), std::move(*fails_b));
  }
  if (const auto* options = fn.options_if<BetweenFn>()) {
    const Expression& values = filter.child(0);
    const Expression& lower = filter.child(1);
    const Expression& upper = filter.child(2);
    // A strict bound excludes its own value: with a strict lower of 5, the value 5 fails because 5
    // <= 5.
    Expression below = options->lower_strict == Strictness::Strict ? lte_expr(values, lower) : lt_expr(values, lower);
    Expression above = options->upper_strict == Strictness::Strict ? gte_expr(values, upper) : gt_expr(values, upper);
    return or_null(or_expr(std::move(below), std::move(above)), {&values, &lower, &upper});
  }
  // A null test is never null itself, so its opposite needs no or_null.
  if (fn.id() == IsNullFn::id()) return is_not_null(filter.child(0));
  if (fn.id() == IsNotNullFn::id()) return is_null(filter.child(0));
  return std::nullopt;
}

}  // namespace tarnel
