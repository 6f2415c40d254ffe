// Comparisons are falsified through the extremes: a > b is false for every
// row when max(a) <= min(b), and so on. Minimum and maximum leave NaNs out
// while comparisons order a NaN above every number (or below, with the sign
// bit), so a proof over float operands only holds together with a proof
// that the zone has no NaN.
#include "tarnel/array/expr/conjuncts.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/stats/rewrite/builtin_rules.hpp"
#include "tarnel/array/stats/rewrite/stats_session.hpp"

namespace tarnel {
namespace {

// The proof that `a op b` is false for every row, before NaN guards.
std::optional<Expression> comparison_proof(Operator op, const Expression& a, const Expression& b,
                                           const StatsRewriteCtx& ctx) {
  auto min = [&](const Expression& e) { return stat_expression(e, Stat::Min, ctx); };
  auto max = [&](const Expression& e) { return stat_expression(e, Stat::Max, ctx); };
  switch (op) {
    case Operator::Eq: {
      std::vector<Expression> proofs;
      std::optional<Expression> min_a = min(a), max_b = max(b);
      if (min_a && max_b) proofs.push_back(gt_expr(std::move(*min_a), std::move(*max_b)));
      std::optional<Expression> min_b = min(b), max_a = max(a);
      if (min_b && max_a) proofs.push_back(gt_expr(std::move(*min_b), std::move(*max_a)));
      return or_collect(std::move(proofs));
    }
    case Operator::NotEq: {
      std::optional<Expression> min_a = min(a), max_b = max(b), max_a = max(a), min_b = min(b);
      if (!min_a || !max_b || !max_a || !min_b) return std::nullopt;
      return and_expr(eq_expr(std::move(*min_a), std::move(*max_b)), eq_expr(std::move(*max_a), std::move(*min_b)));
    }
    case Operator::Gt:
    case Operator::Gte: {
      std::optional<Expression> max_a = max(a), min_b = min(b);
      if (!max_a || !min_b) return std::nullopt;
      return op == Operator::Gt ? lte_expr(std::move(*max_a), std::move(*min_b))
                                : lt_expr(std::move(*max_a), std::move(*min_b));
    }
    case Operator::Lt:
    case Operator::Lte: {
      std::optional<Expression> min_a = min(a), max_b = max(b);
      if (!min_a || !max_b) return std::nullopt;
      return op == Operator::Lt ? gte_expr(std::move(*min_a), std::move(*max_b))
                                : gt_expr(std::move(*min_a), std::move(*max_b));
    }
    default: return std::nullopt;
  }
}

// And is false where either side is; Or only where both are. Both sides are
// always rewritten, so an error on either side is reported.
RewriteResult falsify_connective(Operator op, const Expression& predicate, const StatsRewriteCtx& ctx) {
  TN_ASSIGN_OR_RETURN(std::optional<Expression> a, falsify_with_stats(predicate.child(0), ctx.scope, ctx.session));
  TN_ASSIGN_OR_RETURN(std::optional<Expression> b, falsify_with_stats(predicate.child(1), ctx.scope, ctx.session));
  if (op == Operator::And) {
    std::vector<Expression> found;
    if (a) found.push_back(std::move(*a));
    if (b) found.push_back(std::move(*b));
    return or_collect(std::move(found));
  }
  if (!a || !b) return std::optional<Expression>();
  return std::optional<Expression>(and_expr(std::move(*a), std::move(*b)));
}

}  // namespace

Id BinaryNanCountStatsRewrite::scalar_fn_id() { return BinaryFn::id(); }
Id BinaryAllNonNanStatsRewrite::scalar_fn_id() { return BinaryFn::id(); }

RewriteResult BinaryNanCountStatsRewrite::falsify(const Expression& predicate, const StatsRewriteCtx& ctx) {
  const Operator op = predicate.scalar_fn().options<BinaryFn>().op;
  if (is_boolean(op)) return falsify_connective(op, predicate, ctx);
  const Expression& a = predicate.child(0);
  const Expression& b = predicate.child(1);
  std::optional<Expression> proof = comparison_proof(op, a, b, ctx);
  if (!proof) return std::optional<Expression>();
  return guard_pair_nan_count(ctx, a, b, std::move(*proof));
}

RewriteResult BinaryNanCountStatsRewrite::verify(const Expression&, const StatsRewriteCtx&) {
  return std::optional<Expression>();
}

// And and Or are the first rule's alone, so that they are rewritten once.
RewriteResult BinaryAllNonNanStatsRewrite::falsify(const Expression& predicate, const StatsRewriteCtx& ctx) {
  const Operator op = predicate.scalar_fn().options<BinaryFn>().op;
  if (!is_comparison(op)) return std::optional<Expression>();
  const Expression& a = predicate.child(0);
  const Expression& b = predicate.child(1);
  std::optional<Expression> proof = comparison_proof(op, a, b, ctx);
  if (!proof) return std::optional<Expression>();
  return guard_pair_all_non_nan(ctx, a, b, std::move(*proof));
}

RewriteResult BinaryAllNonNanStatsRewrite::verify(const Expression&, const StatsRewriteCtx&) {
  return std::optional<Expression>();
}

}  // namespace tarnel
