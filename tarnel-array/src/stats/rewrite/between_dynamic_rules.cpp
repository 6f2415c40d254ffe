/*
 * Falsifies range predicates and comparisons against a dynamic value, using the extremes of the
 * tested expression. A range is rewritten as two comparisons joined by And and handed back to
 * `falsify_with_stats`. A dynamic comparison becomes the opposite comparison on its maximum or
 * minimum, which two rules then guard against NaNs in different ways. None of the rules here
 * verifies a predicate.
 */
#include "tarnel/array/scalar_fn/fns/between/between.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/dynamic/dynamic.hpp"
#include "tarnel/array/stats/rewrite/builtin_rules.hpp"
#include "tarnel/array/stats/expr/stat_expression.hpp"
#include "tarnel/array/stats/rewrite/stats_session.hpp"

namespace tarnel {
namespace {

Expression bound_compare(Strictness s, Expression lhs, Expression rhs) {
  return s == Strictness::Strict ? lt_expr(std::move(lhs), std::move(rhs)) : lte_expr(std::move(lhs), std::move(rhs));
}

// x op rhs is false for every row when the extreme of x compares the other
// way: x < rhs fails everywhere when min(x) >= rhs. The dynamic value stays
// shared, so later updates reach the falsification too.
std::optional<std::pair<Stat, CompareOperator>> dynamic_falsifier(CompareOperator op) {
  switch (op) {
    // Strictness flips along with the direction. With a maximum of 5 and a right side of 5, x > 5
    // fails for every row because 5 <= 5, but x >= 5 may still hold, so Gte needs the maximum
    // strictly below.
    case CompareOperator::Gt: return std::pair{Stat::Max, CompareOperator::Lte};
    case CompareOperator::Gte: return std::pair{Stat::Max, CompareOperator::Lt};
    case CompareOperator::Lt: return std::pair{Stat::Min, CompareOperator::Gte};
    case CompareOperator::Lte: return std::pair{Stat::Min, CompareOperator::Gt};
    default: return std::nullopt;
  }
}

std::optional<Expression> dynamic_proof(const Expression& predicate, const StatsRewriteCtx& ctx) {
  const DynamicComparisonExpr& opts = dynamic_opts(predicate);
  const auto falsifier = dynamic_falsifier(opts.op);
  if (!falsifier) return std::nullopt;
  std::optional<Expression> extreme = stat_expression(predicate.child(0), falsifier->first, ctx);
  if (!extreme) return std::nullopt;
  // The default is negated together with the operator: x > rhs with default true becomes max(x) <=
  // rhs with default false.
  return dynamic_expr(DynamicComparisonExpr{falsifier->second, opts.rhs, !opts.default_value}, std::move(*extreme));
}

}  // namespace

Id BetweenStatsRewrite::scalar_fn_id() { return BetweenFn::id(); }

RewriteResult BetweenStatsRewrite::falsify(const Expression& predicate, const StatsRewriteCtx& ctx) {
  const BetweenOptions& opts = predicate.scalar_fn().options<BetweenFn>();
  const Expression& value = predicate.child(0);
  // And is falsified when either side is. For x between 10 and 20 with a maximum of 7, the lower
  // comparison 10 <= x is refuted by 10 > 7, whatever the upper one gives.
  Expression range = and_expr(bound_compare(opts.lower_strict, predicate.child(1), value),
                              bound_compare(opts.upper_strict, value, predicate.child(2)));
  // The comparisons' own rules guard float operands against NaN.
  return falsify_with_stats(range, ctx.scope, ctx.session);
}

RewriteResult BetweenStatsRewrite::verify(const Expression&, const StatsRewriteCtx&) {
  return std::optional<Expression>();
}

// Both dynamic rules name the same function and share `dynamic_proof`; they differ only in the
// guard.
Id DynamicComparisonNanCountStatsRewrite::scalar_fn_id() { return DynamicFn::id(); }
Id DynamicComparisonAllNonNanStatsRewrite::scalar_fn_id() { return DynamicFn::id(); }

RewriteResult DynamicComparisonNanCountStatsRewrite::falsify(const Expression& predicate, const StatsRewriteCtx& ctx) {
  std::optional<Expression> proof = dynamic_proof(predicate, ctx);
  if (!proof) return std::optional<Expression>();
  // For an operand that needs no NaN guard this rule returns the bare proof.
  return guard_one_nan_count(ctx, predicate.child(0), std::move(*proof));
}

RewriteResult DynamicComparisonNanCountStatsRewrite::verify(const Expression&, const StatsRewriteCtx&) {
  return std::optional<Expression>();
}

RewriteResult DynamicComparisonAllNonNanStatsRewrite::falsify(const Expression& predicate,
                                                              const StatsRewriteCtx& ctx) {
  std::optional<Expression> proof = dynamic_proof(predicate, ctx);
  if (!proof) return std::optional<Expression>();
  // Gives none when the operand needs no guard, so the bare proof is not offered a second time.
  return guard_one_all_non_nan(ctx, predicate.child(0), std::move(*proof));
}

RewriteResult DynamicComparisonAllNonNanStatsRewrite::verify(const Expression&, const StatsRewriteCtx&) {
  return std::optional<Expression>();
}

}  // namespace tarnel
