// `x IN set` is false for every row of a zone when no member lies within
// [min(x), max(x)]: one binary search in the sorted members per zone, in
// place of a comparison of the bounds with every member.
#include "tarnel/array/scalar_fn/fns/is_in/is_in.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/stats/rewrite/builtin_rules.hpp"

namespace tarnel {
namespace {

const std::shared_ptr<const ValueSet>& set_of(const Expression& predicate) {
  return predicate.scalar_fn().options<IsInFn>().set;
}

// The proof before the NaN guard; none without both bounds of the values.
std::optional<Expression> none_within_bounds(const Expression& predicate, const StatsRewriteCtx& ctx) {
  const Expression& values = predicate.child(0);
  std::optional<Expression> min = stat_expression(values, Stat::Min, ctx);
  std::optional<Expression> max = stat_expression(values, Stat::Max, ctx);
  if (!min || !max) return std::nullopt;
  return no_member_between_expr(std::move(*min), std::move(*max), set_of(predicate));
}

}  // namespace

Id IsInNanCountStatsRewrite::scalar_fn_id() { return IsInFn::id(); }
Id IsInAllNonNanStatsRewrite::scalar_fn_id() { return IsInFn::id(); }

RewriteResult IsInNanCountStatsRewrite::falsify(const Expression& predicate, const StatsRewriteCtx& ctx) {
  // Nothing is in an empty set, NaN neither: no guard.
  if (set_of(predicate)->len() == 0) return std::optional<Expression>(lit(Scalar::boolean(true, Nullability::NonNullable)));
  std::optional<Expression> proof = none_within_bounds(predicate, ctx);
  if (!proof) return std::optional<Expression>();
  return guard_one_nan_count(ctx, predicate.child(0), std::move(*proof));
}

RewriteResult IsInNanCountStatsRewrite::verify(const Expression&, const StatsRewriteCtx&) {
  return std::optional<Expression>();
}

RewriteResult IsInAllNonNanStatsRewrite::falsify(const Expression& predicate, const StatsRewriteCtx& ctx) {
  if (set_of(predicate)->len() == 0) return std::optional<Expression>();
  std::optional<Expression> proof = none_within_bounds(predicate, ctx);
  if (!proof) return std::optional<Expression>();
  return guard_one_all_non_nan(ctx, predicate.child(0), std::move(*proof));
}

RewriteResult IsInAllNonNanStatsRewrite::verify(const Expression&, const StatsRewriteCtx&) {
  return std::optional<Expression>();
}

}  // namespace tarnel
