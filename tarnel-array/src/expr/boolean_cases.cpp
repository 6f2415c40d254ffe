#include "tarnel/array/expr/boolean_cases.hpp"

#include <utility>
#include <vector>

#include "tarnel/array/expr/fallible.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/case_when/case_when.hpp"
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/not/not.hpp"

namespace tarnel {
namespace {

// A true or false literal; where only whether the filter holds matters, a
// null one counts as false.
std::optional<bool> boolean_literal(const Expression& e, bool positive) {
  const LiteralOpts* literal = e.scalar_fn().options_if<LiteralFn>();
  if (literal == nullptr) return std::nullopt;
  const std::optional<BoolScalar> b = literal->value.as_bool_opt();
  if (!b) return std::nullopt;
  if (b->is_null() && positive) return false;
  return b->value();
}

Expression false_literal() { return lit(Scalar::boolean(false, Nullability::NonNullable)); }

// One pair over what follows it, where one side is a literal.
std::optional<Expression> pair_as_logic(const Expression& when, const Expression& then, const Expression& rest,
                                        bool positive) {
  const Expression taken = fill_null(when, false_literal());
  if (const std::optional<bool> t = boolean_literal(then, positive); t && !may_fail_on_a_value(rest)) {
    return *t ? or_expr(taken, rest) : and_expr(not_expr(taken), rest);
  }
  if (const std::optional<bool> r = boolean_literal(rest, positive); r && !may_fail_on_a_value(then)) {
    return *r ? or_expr(not_expr(taken), then) : and_expr(taken, then);
  }
  return std::nullopt;
}

// The CASE with its last pairs rewritten while they can be; none where the
// last cannot.
std::optional<Expression> case_as_logic(const Expression& node, const CaseWhenOptions& o, bool positive) {
  if (!o.has_else && !positive) return std::nullopt;
  const size_t pairs = o.num_when_then_pairs;
  Expression rest = o.has_else ? node.child(2 * pairs) : false_literal();
  size_t kept = pairs;
  while (kept > 0) {
    std::optional<Expression> logic =
        pair_as_logic(node.child(2 * (kept - 1)), node.child(2 * kept - 1), rest, positive);
    if (!logic) break;
    rest = std::move(*logic);
    --kept;
  }
  if (kept == pairs) return std::nullopt;
  if (kept == 0) return rest;
  std::vector<std::pair<Expression, Expression>> front;
  for (size_t k = 0; k < kept; ++k) front.emplace_back(node.child(2 * k), node.child(2 * k + 1));
  return nested_case_when(std::move(front), std::move(rest));
}

// IS NULL (or IS NOT NULL) of a CASE as the CASE of its branches tested:
// a literal branch's test is known, and no branch is evaluated elsewhere
// than before.
Expression tested_in_branches(const Expression& branches, const CaseWhenOptions& o, bool null) {
  auto test = [&](const Expression& value) {
    if (const LiteralOpts* literal = value.scalar_fn().options_if<LiteralFn>()) {
      return lit(Scalar::boolean(literal->value.is_null() == null, Nullability::NonNullable));
    }
    return null ? is_null(value) : is_not_null(value);
  };
  std::vector<std::pair<Expression, Expression>> pairs;
  for (size_t k = 0; k < o.num_when_then_pairs; ++k) pairs.emplace_back(branches.child(2 * k), test(branches.child(2 * k + 1)));
  Expression otherwise = o.has_else ? test(branches.child(2 * size_t{o.num_when_then_pairs}))
                                    : lit(Scalar::boolean(null, Nullability::NonNullable));
  return nested_case_when(std::move(pairs), std::move(otherwise));
}

// `e` rewritten where it is a position in which only whether the filter
// holds matters (`positive`: reached from the filter through And and Or
// alone) and everywhere below.
TarnelResult<Expression> rewrite(const Expression& e, const DType& scope, bool positive) {
  if (is_root(e) || e.nchildren() == 0) return e;
  const BinaryOpts* binary = e.scalar_fn().options_if<BinaryFn>();
  const bool logic = binary != nullptr && is_boolean(binary->op);
  if (e.scalar_fn().is<IsNullFn>() || e.scalar_fn().is<IsNotNullFn>()) {
    if (const CaseWhenOptions* tested = e.child(0).scalar_fn().options_if<CaseWhenFn>()) {
      return rewrite(tested_in_branches(e.child(0), *tested, e.scalar_fn().is<IsNullFn>()), scope, positive);
    }
  }
  Expression current = e;
  bool changed = false;
  if (const CaseWhenOptions* o = e.scalar_fn().options_if<CaseWhenFn>()) {
    TN_ASSIGN_OR_RETURN(DType dtype, e.return_dtype(scope));
    std::optional<Expression> rewritten = dtype.is_boolean() ? case_as_logic(e, *o, positive) : std::nullopt;
    if (rewritten) {
      // And and Or are walked again; a CASE left with its first pairs has its children walked.
      if (!rewritten->scalar_fn().is<CaseWhenFn>()) return rewrite(*rewritten, scope, positive);
      current = std::move(*rewritten);
      changed = true;
    }
  }
  std::vector<Expression> children;
  children.reserve(current.nchildren());
  for (const Expression& child : current.children()) {
    TN_ASSIGN_OR_RETURN(Expression rewritten, rewrite(child, scope, positive && logic));
    changed |= !(rewritten == child);
    children.push_back(std::move(rewritten));
  }
  if (!changed) return current;
  return std::move(current).with_children(std::move(children));
}

}  // namespace

TarnelResult<std::optional<Expression>> boolean_cases_as_logic(const Expression& filter, const DType& scope) {
  TN_ASSIGN_OR_RETURN(Expression rewritten, rewrite(filter, scope, true));
  if (rewritten == filter) return std::optional<Expression>();
  return std::optional<Expression>(std::move(rewritten));
}

}  // namespace tarnel
