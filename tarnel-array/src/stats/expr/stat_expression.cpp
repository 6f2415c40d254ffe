/*
 * Turns a statistic of an expression into an expression of its own, and joins falsification proofs
 * with conditions that rule out NaNs. `stat_expression` answers literals directly, looks through
 * some casts and otherwise wraps the operand in a statistic node. The guard functions sort their
 * operands through `guard_of`, and `guard_all` puts the resulting conditions in front of the
 * proof. One family of guards compares a NaN count with zero, the other asks an all-non-NaN
 * aggregate. None means that no proof is offered, while errors come from dtype lookups in
 * `guard_of`.
 */
#include "tarnel/array/stats/expr/stat_expression.hpp"

#include "tarnel/array/aggregate_fn/float_order.hpp"
#include "tarnel/array/aggregate_fn/fns/counts.hpp"
#include "tarnel/array/aggregate_fn/stat_aggregates.hpp"
#include "tarnel/array/aggregate_fn/typed.hpp"
#include "tarnel/array/expr/conjuncts.hpp"
#include "tarnel/array/scalar/primitive_scalar.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/stat/stat_fn.hpp"
#include "tarnel/array/stats/expr/cast_view.hpp"

namespace tarnel {
namespace {

Expression lit_u64(uint64_t v) { return lit(Scalar::from_u64(v)); }

bool is_nan_scalar(const Scalar& scalar) {
  const std::optional<PrimitiveScalar> p = scalar.as_primitive_opt();
  // The null test has to come before `pvalue()` is dereferenced below. Nulls and non-float values
  // count as not NaN.
  if (!p || p->is_null() || !ptype_is_float(p->ptype())) return false;
  return p->pvalue()->visit([]<class T>(T v) {
    // The visitor is compiled for every native type, and the NaN test must be left out for those
    // that are not floats.
    if constexpr (NativeFloat<T>) {
      return is_nan_value(v);
    } else {
      return false;
    }
  });
}

// A dtype that cannot be worked out counts as not monotone, so the caller asks for the extreme of
// the cast itself and no error is raised.
bool monotone_cast(const Expression& cast, const StatsRewriteCtx& ctx) {
  TarnelResult<DType> input = cast.child(0).return_dtype(ctx.scope);
  TarnelResult<DType> target = cast.return_dtype(ctx.scope);
  return input.ok() && target.ok() && input->is_primitive() && target->is_primitive();
}

NanGuard not_needed() { return NanGuard{NanGuard::Kind::NotNeeded, std::nullopt}; }
NanGuard condition(Expression e) { return NanGuard{NanGuard::Kind::Condition, std::move(e)}; }

// The three cases both guards share; `float_guard` answers a float operand
// that is neither a literal nor a cast.
template <class FloatGuard>
TarnelResult<NanGuard> guard_of(const StatsRewriteCtx& ctx, const Expression& operand, FloatGuard float_guard) {
  if (const Scalar* value = literal_value(operand)) {
    // A NaN literal can never be proved away: guard with false.
    if (is_nan_scalar(*value)) return condition(lit(Scalar::boolean(false, Nullability::NonNullable)));
    return not_needed();
  }
  if (is_cast(operand)) {
    // A float from an integer cannot be NaN; a float from a float is NaN where its input is.
    const Expression& input = operand.child(0);
    TN_ASSIGN_OR_RETURN(DType input_dtype, input.return_dtype(ctx.scope));
    if (!input_dtype.is_float()) return not_needed();
    // The guard ends up on the innermost float, not on the cast. For an i32 column cast to f32 and
    // then to f64, the outer cast recurses because its input is f32, and the inner one stops with
    // no guard because its input is an integer.
    return guard_of(ctx, input, float_guard);
  }
  TN_ASSIGN_OR_RETURN(DType dtype, operand.return_dtype(ctx.scope));
  if (!dtype.is_float()) return not_needed();
  return float_guard(operand);
}

// Guards of each operand in order, then (guards) AND falsification.
template <class Guard>
TarnelResult<std::optional<Expression>> guard_all(const StatsRewriteCtx& ctx, std::span<const Expression> operands,
                                                  Expression falsification, bool none_without_guard, Guard guard) {
  std::vector<Expression> conditions;
  for (const Expression& operand : operands) {
    TN_ASSIGN_OR_RETURN(NanGuard g, guard(ctx, operand));
    // One operand that cannot be guarded drops the whole proof, since the falsification would not
    // hold if that operand had a NaN.
    if (g.kind == NanGuard::Kind::Unavailable) return std::optional<Expression>();
    if (g.kind == NanGuard::Kind::Condition) conditions.push_back(std::move(*g.condition));
  }
  if (conditions.empty()) {
    // With no condition to add, the all-non-NaN variants give none and the NaN-count variants give
    // the bare falsification. A predicate handled by both rules thus gets its unguarded proof
    // once.
    if (none_without_guard) return std::optional<Expression>();
    return std::optional<Expression>(std::move(falsification));
  }
  // The list is not empty here, so there is a conjunction to dereference.
  Expression guards = *and_collect(std::move(conditions));
  return std::optional<Expression>(and_expr(std::move(guards), std::move(falsification)));
}

}  // namespace

// Counts treat the literal as a single value: a null gives NullCount 1, and a float NaN gives
// NaNCount 1. Max and Min return the literal as it is, even a null or a NaN, so a proof built on
// them still needs its NaN guard.
std::optional<Expression> literal_stat(const Expression& expr, Stat stat) {
  const Scalar* value = literal_value(expr);
  if (value == nullptr) return std::nullopt;
  switch (stat) {
    case Stat::Max:
    case Stat::Min: return lit(*value);
    case Stat::NullCount: return lit_u64(value->is_null() ? 1 : 0);
    case Stat::NaNCount:
      if (!value->dtype().is_float()) return std::nullopt;
      return lit_u64(is_nan_scalar(*value) ? 1 : 0);
    default: return std::nullopt;
  }
}

std::optional<Expression> stat_expression(const Expression& expr, Stat stat, const StatsRewriteCtx& ctx) {
  // A literal is settled here even when the answer is none; it never reaches the aggregate path
  // below.
  if (literal_value(expr) != nullptr) return literal_stat(expr, stat);
  if (is_cast(expr)) {
    switch (stat) {
      case Stat::Sum:
      case Stat::UncompressedSizeInBytes:
      case Stat::NaNCount: return stat_expression(expr.child(0), stat, ctx);
      case Stat::Max:
      case Stat::Min: {
        // The extreme of a cast is the cast of the extreme only for casts
        // that keep the order: between numbers. A cast to text does not
        // (9 < 10 but "9" > "10"); its extremes are asked of the cast itself.
        if (!monotone_cast(expr, ctx)) break;
        // The inner extreme is cast back so that it has the type of the operand: the maximum of x
        // cast to i64 becomes the maximum of x, cast to i64. Nested casts unwind one level per
        // call.
        std::optional<Expression> inner = stat_expression(expr.child(0), stat, ctx);
        if (!inner) return std::nullopt;
        return recast_like(expr, std::move(*inner));
      }
      // Other statistics of a cast, NullCount among them, give none and do not fall through to the
      // aggregate path.
      default: return std::nullopt;
    }
  }
  std::optional<AggregateFnRef> aggregate_fn = stat_aggregate_fn(stat);
  if (!aggregate_fn) return std::nullopt;
  TarnelResult<DType> dtype = expr.return_dtype(ctx.scope);
  if (!dtype.ok()) return std::nullopt;
  // Serves as a test only: an aggregate with no return dtype for this input cannot express the
  // statistic.
  if (!aggregate_fn->return_dtype(*dtype)) return std::nullopt;
  return stat_fn_expr(expr, std::move(*aggregate_fn));
}

Expression stat_fn_expr(const Expression& expr, AggregateFnRef aggregate_fn) {
  return stat_expr(std::move(aggregate_fn), expr);
}

Expression all_null_expr(const Expression& expr) { return stat_fn_expr(expr, make_aggregate_fn<AllNullAggregate>()); }

Expression all_non_null_expr(const Expression& expr) {
  return stat_fn_expr(expr, make_aggregate_fn<AllNonNullAggregate>());
}

// The condition is that the NaN count equals 0. Where that count cannot be expressed the guard is
// Unavailable, which makes `guard_all` give up the proof.
TarnelResult<NanGuard> nan_count_guard(const StatsRewriteCtx& ctx, const Expression& operand) {
  return guard_of(ctx, operand, [&](const Expression& e) -> TarnelResult<NanGuard> {
    std::optional<Expression> nans = stat_expression(e, Stat::NaNCount, ctx);
    if (!nans) return NanGuard{NanGuard::Kind::Unavailable, std::nullopt};
    return condition(eq_expr(std::move(*nans), lit_u64(0)));
  });
}

// Unlike `nan_count_guard`, this one is never Unavailable: each float operand that reaches the
// lambda gets a condition.
TarnelResult<NanGuard> all_non_nan_guard(const StatsRewriteCtx& ctx, const Expression& operand) {
  return guard_of(ctx, operand, [](const Expression& e) -> TarnelResult<NanGuard> {
    return condition(stat_fn_expr(e, make_aggregate_fn<AllNonNanAggregate>()));
  });
}

TarnelResult<std::optional<Expression>> guard_pair_nan_count(const StatsRewriteCtx& ctx, const Expression& lhs,
                                                             const Expression& rhs, Expression falsification) {
  const Expression operands[] = {lhs, rhs};
  return guard_all(ctx, operands, std::move(falsification), false, &nan_count_guard);
}

TarnelResult<std::optional<Expression>> guard_pair_all_non_nan(const StatsRewriteCtx& ctx, const Expression& lhs,
                                                               const Expression& rhs, Expression falsification) {
  const Expression operands[] = {lhs, rhs};
  return guard_all(ctx, operands, std::move(falsification), true, &all_non_nan_guard);
}

TarnelResult<std::optional<Expression>> guard_one_nan_count(const StatsRewriteCtx& ctx,
                                                            const std::optional<Expression>& operand,
                                                            Expression falsification) {
  std::span<const Expression> operands;
  // Without an operand the span stays empty, no condition is gathered and the falsification comes
  // back unguarded.
  if (operand) operands = std::span<const Expression>(&*operand, 1);
  return guard_all(ctx, operands, std::move(falsification), false, &nan_count_guard);
}

TarnelResult<std::optional<Expression>> guard_one_all_non_nan(const StatsRewriteCtx& ctx,
                                                              const std::optional<Expression>& operand,
                                                              Expression falsification) {
  std::span<const Expression> operands;
  // Here a missing operand gives none, because this variant passes true for `none_without_guard`.
  if (operand) operands = std::span<const Expression>(&*operand, 1);
  return guard_all(ctx, operands, std::move(falsification), true, &all_non_nan_guard);
}

}  // namespace tarnel
