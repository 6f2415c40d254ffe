#include <deque>
#include <unordered_map>

#include "tarnel/array/expr/conjuncts.hpp"
#include "tarnel/array/expr/optimize.hpp"
#include "tarnel/array/scalar_fn/fns/between/between.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"

namespace tarnel {
namespace {

// A conjunct in the form `field op value`, field a get-item node.
struct FieldComparison {
  Expression field;
  Operator op;
  Expression value;
};

std::optional<Operator> mirrored(Operator op) {
  switch (op) {
    case Operator::Gt: return Operator::Lt;
    case Operator::Gte: return Operator::Lte;
    case Operator::Lt: return Operator::Gt;
    case Operator::Lte: return Operator::Gte;
    case Operator::Sub:
    case Operator::Div: return std::nullopt;
    default: return op;
  }
}

std::optional<FieldComparison> normalise(const Expression& conjunct) {
  const BinaryOpts* opts = conjunct.scalar_fn().options_if<BinaryFn>();
  if (opts == nullptr) return std::nullopt;
  const Expression& lhs = conjunct.child(0);
  const Expression& rhs = conjunct.child(1);
  const bool l_field = lhs.scalar_fn().is<GetItemFn>();
  const bool r_field = rhs.scalar_fn().is<GetItemFn>();
  if (l_field == r_field) return std::nullopt;
  if (l_field) return FieldComparison{lhs, opts->op, rhs};
  const std::optional<Operator> op = mirrored(opts->op);
  if (!op) return std::nullopt;
  return FieldComparison{rhs, *op, lhs};
}

bool is_lower(Operator op) { return op == Operator::Gt || op == Operator::Gte; }
bool is_upper(Operator op) { return op == Operator::Lt || op == Operator::Lte; }

// A conjunct that can pair with another into a between: a bound of a field by a literal.
std::optional<FieldComparison> bound_of(const Expression& conjunct) {
  std::optional<FieldComparison> c = normalise(conjunct);
  if (!c || (!is_lower(c->op) && !is_upper(c->op)) || literal_value(c->value) == nullptr) return std::nullopt;
  return c;
}

Expression between_of(FieldComparison a, FieldComparison b) {
  if (is_upper(a.op)) std::swap(a, b);
  const BetweenOptions options{a.op == Operator::Gt ? Strictness::Strict : Strictness::NonStrict,
                               b.op == Operator::Lt ? Strictness::Strict : Strictness::NonStrict};
  return tarnel_expect(Expression::try_new_ternary(make_scalar_fn<BetweenFn>(options), std::move(a.field),
                                                   std::move(a.value), std::move(b.value)),
                       "Failed to create expression");
}

// The bounds of one field not yet paired, in conjunct order.
struct FieldBounds {
  std::deque<size_t> lower;
  std::deque<size_t> upper;
};

}  // namespace

// Each bound pairs with the first later bound of the other side on its
// field. The bounds are grouped by field first, so that a conjunction of k
// terms costs O(k), not a comparison of every pair.
Expression match_between(const Expression& expr) {
  const std::vector<Expression> work = extract_conjuncts(expr);
  std::vector<std::optional<FieldComparison>> bounds(work.size());
  std::unordered_map<Expression, FieldBounds, ExpressionHash> by_field;
  for (size_t i = 0; i < work.size(); ++i) {
    bounds[i] = bound_of(work[i]);
    if (!bounds[i]) continue;
    FieldBounds& field = by_field[bounds[i]->field];
    (is_lower(bounds[i]->op) ? field.lower : field.upper).push_back(i);
  }
  std::vector<bool> paired(work.size(), false);
  std::vector<Expression> out;
  for (size_t i = 0; i < work.size(); ++i) {
    if (paired[i]) continue;
    if (!bounds[i]) {
      out.push_back(work[i]);
      continue;
    }
    FieldBounds& field = by_field.at(bounds[i]->field);
    const bool lower = is_lower(bounds[i]->op);
    // Earlier bounds have left the queues, paired or not: i is first in its own.
    (lower ? field.lower : field.upper).pop_front();
    std::deque<size_t>& others = lower ? field.upper : field.lower;
    if (others.empty()) {
      out.push_back(work[i]);
      continue;
    }
    const size_t j = others.front();
    others.pop_front();
    paired[j] = true;
    out.push_back(between_of(std::move(*bounds[i]), std::move(*bounds[j])));
  }
  if (std::optional<Expression> joined = and_collect(std::move(out))) return std::move(*joined);
  return lit(Scalar::boolean(true, Nullability::NonNullable));
}

}  // namespace tarnel
