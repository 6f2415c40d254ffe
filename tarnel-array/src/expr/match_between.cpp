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
  if (lhs == rhs) return std::nullopt;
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

std::optional<Expression> match_pair(const Expression& first, const Expression& second) {
  std::optional<FieldComparison> a = normalise(first);
  if (!a) return std::nullopt;
  std::optional<FieldComparison> b = normalise(second);
  if (!b || !(a->field == b->field)) return std::nullopt;
  if (is_upper(a->op) && is_lower(b->op)) std::swap(a, b);
  if (!is_lower(a->op) || !is_upper(b->op)) return std::nullopt;
  if (literal_value(a->value) == nullptr || literal_value(b->value) == nullptr) return std::nullopt;
  const BetweenOptions options{a->op == Operator::Gt ? Strictness::Strict : Strictness::NonStrict,
                               b->op == Operator::Lt ? Strictness::Strict : Strictness::NonStrict};
  return tarnel_expect(Expression::try_new_ternary(make_scalar_fn<BetweenFn>(options), std::move(a->field),
                                                   std::move(a->value), std::move(b->value)),
                       "Failed to create expression");
}

}  // namespace

Expression match_between(const Expression& expr) {
  std::vector<Expression> work = extract_conjuncts(expr);
  std::vector<Expression> out;
  for (size_t i = 0; i < work.size(); ++i) {
    std::optional<Expression> matched;
    for (size_t j = i + 1; j < work.size() && !matched; ++j) {
      matched = match_pair(work[i], work[j]);
      if (matched) work.erase(work.begin() + static_cast<std::ptrdiff_t>(j));
    }
    out.push_back(matched ? std::move(*matched) : work[i]);
  }
  if (std::optional<Expression> joined = and_collect(std::move(out))) return std::move(*joined);
  return lit(Scalar::boolean(true, Nullability::NonNullable));
}

}  // namespace tarnel
