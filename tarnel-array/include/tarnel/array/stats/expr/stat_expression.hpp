#pragma once
// Expressions that stand for a statistic of a sub-expression over one zone
// of rows (its minimum, maximum, null count, ...), and the NaN guards that
// make a comparison's falsification depend on a proof that its float
// operands hold no NaN in the zone: minimum and maximum leave NaNs out.

#include <optional>

#include "tarnel/array/aggregate_fn/aggregate_fn.hpp"
#include "tarnel/array/expr/expression.hpp"
#include "tarnel/array/stats/stat.hpp"
#include "tarnel/session/session.hpp"

namespace tarnel {

// What every statistics rewrite works in: the session (for recursive
// rewrites) and the type of the rows the predicate reads.
struct StatsRewriteCtx {
  const TarnelSession& session;
  const DType& scope;
};

// The statistic of a literal: the value itself for Min and Max, 0 or 1 for
// NullCount, and for NaNCount of a float; none otherwise or for a non-literal.
std::optional<Expression> literal_stat(const Expression& expr, Stat stat);

// The statistic of `expr`'s values; none when it cannot be expressed.
std::optional<Expression> stat_expression(const Expression& expr, Stat stat, const StatsRewriteCtx& ctx);

// The statistic `aggregate_fn` computes, of `expr`.
Expression stat_fn_expr(const Expression& expr, AggregateFnRef aggregate_fn);
// Whether every value of `expr` in the zone is null / valid.
Expression all_null_expr(const Expression& expr);
Expression all_non_null_expr(const Expression& expr);

struct NanGuard {
  enum class Kind : uint8_t {
    NotNeeded,    // the operand cannot hold a NaN
    Condition,    // `condition` is true only when the operand holds no NaN
    Unavailable,  // a float operand whose NaN statistic cannot be expressed
  };
  Kind kind = Kind::NotNeeded;
  std::optional<Expression> condition;
};

// The guard through the NaN count (count = 0).
TarnelResult<NanGuard> nan_count_guard(const StatsRewriteCtx& ctx, const Expression& operand);
// The guard through the all-non-NaN flag; never Unavailable.
TarnelResult<NanGuard> all_non_nan_guard(const StatsRewriteCtx& ctx, const Expression& operand);

// `falsification` guarded for both operands: (guards) AND falsification.
// The NaN-count form keeps it unguarded without floats and gives none when a
// guard is unavailable; the all-non-NaN form gives none without floats, so
// that only one form contributes for operands that cannot be NaN.
TarnelResult<std::optional<Expression>> guard_pair_nan_count(const StatsRewriteCtx& ctx, const Expression& lhs,
                                                             const Expression& rhs, Expression falsification);
TarnelResult<std::optional<Expression>> guard_pair_all_non_nan(const StatsRewriteCtx& ctx, const Expression& lhs,
                                                               const Expression& rhs, Expression falsification);
// The same for a single (optional) operand.
TarnelResult<std::optional<Expression>> guard_one_nan_count(const StatsRewriteCtx& ctx,
                                                            const std::optional<Expression>& operand,
                                                            Expression falsification);
TarnelResult<std::optional<Expression>> guard_one_all_non_nan(const StatsRewriteCtx& ctx,
                                                              const std::optional<Expression>& operand,
                                                              Expression falsification);

}  // namespace tarnel
