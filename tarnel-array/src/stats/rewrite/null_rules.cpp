// A zone where is_null(x) is false everywhere is one where is_not_null(x)
// is true everywhere, and conversely: the four bodies serve both functions.
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/row_count/row_count.hpp"
#include "tarnel/array/stats/rewrite/builtin_rules.hpp"

namespace tarnel {
namespace {

// "No proof" is a successful result around an empty optional; rewrite_with_stats skips it, whereas
// an error would end the whole rewrite.
RewriteResult none() { return std::optional<Expression>(); }

// Builds null_count == 0 over the first child: a zone with 0 nulls in 100 rows satisfies it, one
// with a single null does not. Without an expression for the statistic there is no proof.
RewriteResult null_count_is_zero(const Expression& predicate, const StatsRewriteCtx& ctx) {
  std::optional<Expression> nulls = stat_expression(predicate.child(0), Stat::NullCount, ctx);
  if (!nulls) return none();
  return std::optional<Expression>(eq_expr(std::move(*nulls), lit(Scalar::from_u64(0))));
}

// Builds null_count == row_count: 100 nulls in 100 rows satisfy it, 99 do not. The row count is an
// expression too, as zones may differ in length.
RewriteResult null_count_is_row_count(const Expression& predicate, const StatsRewriteCtx& ctx) {
  std::optional<Expression> nulls = stat_expression(predicate.child(0), Stat::NullCount, ctx);
  if (!nulls) return none();
  return std::optional<Expression>(eq_expr(std::move(*nulls), row_count_expr()));
}

// Needs no context because no statistic is looked up, so unlike the null-count helpers it has no
// "no proof" outcome.
RewriteResult all_null_of(const Expression& predicate) {
  return std::optional<Expression>(all_null_expr(predicate.child(0)));
}

// The counterpart of all_null_of; it too yields an expression for any predicate.
RewriteResult all_non_null_of(const Expression& predicate) {
  return std::optional<Expression>(all_non_null_expr(predicate.child(0)));
}

}  // namespace

Id IsNullNullCountStatsRewrite::scalar_fn_id() { return IsNullFn::id(); }
// is_null(x) is false on each row exactly when no row is null.
RewriteResult IsNullNullCountStatsRewrite::falsify(const Expression& p, const StatsRewriteCtx& ctx) {
  return null_count_is_zero(p, ctx);
}
// is_null(x) is true on each row exactly when the nulls are as many as the rows.
RewriteResult IsNullNullCountStatsRewrite::verify(const Expression& p, const StatsRewriteCtx& ctx) {
  return null_count_is_row_count(p, ctx);
}

Id IsNullAllNonNullStatsRewrite::scalar_fn_id() { return IsNullFn::id(); }
RewriteResult IsNullAllNonNullStatsRewrite::falsify(const Expression& p, const StatsRewriteCtx&) {
  return all_non_null_of(p);
}
// Knowing that no row is null can refute is_null but cannot prove it, so this direction has no
// answer.
RewriteResult IsNullAllNonNullStatsRewrite::verify(const Expression&, const StatsRewriteCtx&) { return none(); }

Id IsNullAllNullStatsRewrite::scalar_fn_id() { return IsNullFn::id(); }
// The mirror case: a zone of nulls proves is_null and refutes nothing.
RewriteResult IsNullAllNullStatsRewrite::falsify(const Expression&, const StatsRewriteCtx&) { return none(); }
RewriteResult IsNullAllNullStatsRewrite::verify(const Expression& p, const StatsRewriteCtx&) { return all_null_of(p); }

Id IsNotNullNullCountStatsRewrite::scalar_fn_id() { return IsNotNullFn::id(); }
// The two bodies swap places against the is_null rule: a zone made up of nulls refutes
// is_not_null, and a zone without nulls proves it.
RewriteResult IsNotNullNullCountStatsRewrite::falsify(const Expression& p, const StatsRewriteCtx& ctx) {
  return null_count_is_row_count(p, ctx);
}
RewriteResult IsNotNullNullCountStatsRewrite::verify(const Expression& p, const StatsRewriteCtx& ctx) {
  return null_count_is_zero(p, ctx);
}

Id IsNotNullAllNullStatsRewrite::scalar_fn_id() { return IsNotNullFn::id(); }
RewriteResult IsNotNullAllNullStatsRewrite::falsify(const Expression& p, const StatsRewriteCtx&) {
  return all_null_of(p);
}
// A zone of nulls has no row where is_not_null holds, so it offers nothing to verify with.
RewriteResult IsNotNullAllNullStatsRewrite::verify(const Expression&, const StatsRewriteCtx&) { return none(); }

Id IsNotNullAllNonNullStatsRewrite::scalar_fn_id() { return IsNotNullFn::id(); }
// A zone without nulls cannot refute is_not_null; the proof lies in verify.
RewriteResult IsNotNullAllNonNullStatsRewrite::falsify(const Expression&, const StatsRewriteCtx&) { return none(); }
RewriteResult IsNotNullAllNonNullStatsRewrite::verify(const Expression& p, const StatsRewriteCtx&) {
  return all_non_null_of(p);
}

}  // namespace tarnel
