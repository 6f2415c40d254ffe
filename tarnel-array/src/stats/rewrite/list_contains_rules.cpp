// list_contains(constant list, needle) is false for every row when no
// element lies within [min(needle), max(needle)].
#include "tarnel/array/expr/conjuncts.hpp"
#include "tarnel/array/scalar/list_scalar.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/list_contains/list_contains.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/stats/rewrite/builtin_rules.hpp"

namespace tarnel {
namespace {

// The literal list of the predicate, when it is one and not null.
std::optional<ListScalar> literal_list(const Expression& predicate) {
  const Scalar* list = literal_value(predicate.child(0));
  if (list == nullptr) return std::nullopt;
  TarnelResult<ListScalar> view = ListScalar::try_new(list->dtype(), list->value());
  if (!view.ok() || view->is_null()) return std::nullopt;
  return std::move(*view);
}

// The proof, before the NaN guard, for a list with elements: every element
// lies outside [min(needle), max(needle)].
std::optional<Expression> list_proof(const Expression& predicate, const ListScalar& list, const StatsRewriteCtx& ctx) {
  const Expression& needle = predicate.child(1);
  std::optional<Expression> max = stat_expression(needle, Stat::Max, ctx);
  std::optional<Expression> min = stat_expression(needle, Stat::Min, ctx);
  if (!max || !min) return std::nullopt;
  std::vector<Expression> outside;
  std::vector<Scalar> elements = *list.elements();
  for (Scalar& element : elements) {
    Expression e = lit(std::move(element));
    outside.push_back(or_expr(lt_expr(*max, e), gt_expr(*min, e)));
  }
  return and_collect(std::move(outside));
}

}  // namespace

Id ListContainsNanCountStatsRewrite::scalar_fn_id() { return ListContainsFn::id(); }
Id ListContainsAllNonNanStatsRewrite::scalar_fn_id() { return ListContainsFn::id(); }

RewriteResult ListContainsNanCountStatsRewrite::falsify(const Expression& predicate, const StatsRewriteCtx& ctx) {
  std::optional<ListScalar> list = literal_list(predicate);
  if (!list) return std::optional<Expression>();
  // Nothing is in an empty list, NaN neither: no guard.
  if (list->is_empty()) return std::optional<Expression>(lit(Scalar::boolean(true, Nullability::NonNullable)));
  std::optional<Expression> proof = list_proof(predicate, *list, ctx);
  if (!proof) return std::optional<Expression>();
  return guard_one_nan_count(ctx, predicate.child(1), std::move(*proof));
}

RewriteResult ListContainsNanCountStatsRewrite::verify(const Expression&, const StatsRewriteCtx&) {
  return std::optional<Expression>();
}

RewriteResult ListContainsAllNonNanStatsRewrite::falsify(const Expression& predicate, const StatsRewriteCtx& ctx) {
  std::optional<ListScalar> list = literal_list(predicate);
  if (!list || list->is_empty()) return std::optional<Expression>();
  std::optional<Expression> proof = list_proof(predicate, *list, ctx);
  if (!proof) return std::optional<Expression>();
  return guard_one_all_non_nan(ctx, predicate.child(1), std::move(*proof));
}

RewriteResult ListContainsAllNonNanStatsRewrite::verify(const Expression&, const StatsRewriteCtx&) {
  return std::optional<Expression>();
}

}  // namespace tarnel
