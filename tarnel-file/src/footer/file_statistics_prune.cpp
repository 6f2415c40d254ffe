// Whole-file pruning: the predicate's falsification form with every
// statistic node replaced by the file's exact statistic, folded to a value.

#include <fmt/format.h>

#include "tarnel/array/aggregate_fn/stat_aggregates.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/expr/transform.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/root.hpp"
#include "tarnel/array/scalar_fn/fns/row_count/row_count.hpp"
#include "tarnel/array/scalar_fn/fns/stat/stat_fn.hpp"
#include "tarnel/array/stats/rewrite/stats_session.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/file/footer/file_statistics.hpp"

namespace tarnel {
namespace {

// The top-level field a statistic's input names, and whether a cast was
// looked through on the way. Only casts that keep the order of values are
// looked through: the extremes of cast(x) are then the cast extremes of x.
// Any other input names no field.
struct StatInput {
  FieldName field;
  bool through_cast = false;
};

// Walks from the statistic's input down to the root, collecting field names. Exactly one name must
// be found: field `a` of the root is accepted, while field `b` inside `a` gives two names and the
// bare root gives none, and both yield nothing.
std::optional<StatInput> stat_input(const Expression& input, const DType& scope) {
  std::vector<FieldName> path;
  bool through_cast = false;
  const Expression* node = &input;
  while (!is_root(*node)) {
    if (node->scalar_fn().is<GetItemFn>()) {
      path.push_back(node->scalar_fn().options<GetItemFn>());
    } else if (node->scalar_fn().is<CastFn>()) {
      // The cast's source type is that of its child. If it cannot be determined, the statistic
      // counts as unknown and pruning does not fail.
      auto from = node->child(0).return_dtype(scope);
      if (!from.ok() || !cast_preserves_order(*from, node->scalar_fn().options<CastFn>())) return std::nullopt;
      through_cast = true;
    } else {
      return std::nullopt;
    }
    node = &node->child(0);
  }
  if (path.size() != 1) return std::nullopt;
  return StatInput{std::move(path.front()), through_cast};
}

// The replacement step that `can_prune` hands to `transform`: row counts and statistics become
// literals, and other nodes stay as they are. It holds references, so it must not outlive the
// arguments of `can_prune`.
class StatSubstitution {
 public:
  StatSubstitution(const FileStatistics& stats, const DType& dtype, uint64_t row_count, const StructFields& fields)
      : stats_(stats), dtype_(dtype), row_count_(row_count), fields_(fields) {}

  TarnelResult<Transformed> operator()(Expression node) const {
    if (node.scalar_fn().is<RowCountFn>()) return Transformed::yes_skip(lit(Scalar::from_u64(row_count_)));
    if (!node.scalar_fn().is<StatFn>()) return Transformed::no(std::move(node));
    TN_ASSIGN_OR_RETURN(DType node_dtype, node.return_dtype(dtype_));
    if (std::optional<Scalar> value = exact_value(node, node_dtype)) return Transformed::yes_skip(lit(std::move(*value)));
    // An unknown statistic becomes a null of the node's own type, so the expression around it
    // stays well typed. If the null carries through to the result, `is_true` answers false and the
    // file is kept.
    return Transformed::yes_skip(null_literal(node_dtype));
  }

 private:
  // Yields nothing whenever any step is in doubt, which can cost a chance to prune but never turns
  // a guess into a value.
  std::optional<Scalar> exact_value(const Expression& node, const DType& node_dtype) const {
    const std::optional<Stat> stat = stat_from_aggregate_fn(node.scalar_fn().options<StatFn>().aggregate_fn);
    if (!stat) return std::nullopt;
    const std::optional<StatInput> input = stat_input(node.child(0), dtype_);
    if (!input) return std::nullopt;
    const std::optional<size_t> index = fields_.find(input->field);
    // `fields_` comes from the caller and may list more fields than there are statistics.
    if (!index || *index >= stats_.size()) return std::nullopt;
    const std::optional<DType> field_dtype = fields_.field_by_index(*index);
    if (!field_dtype) return std::nullopt;
    auto typed = stats_.stats()[*index].get_scalar(*stat, *field_dtype);
    // An inexact value is only a bound, and the falsification would treat it as the statistic
    // itself.
    if (!typed.ok() || !typed->has_value() || !(*typed)->is_exact()) return std::nullopt;
    Scalar value = std::move((*typed)->value);
    if (input->through_cast) {
      // The statistic of x stands for the statistic of cast(x): give it the node's type.
      auto cast = value.cast(node_dtype);
      if (!cast.ok()) return std::nullopt;
      value = std::move(*cast);
    }
    return value;
  }

  const FileStatistics& stats_;
  const DType& dtype_;
  uint64_t row_count_;
  const StructFields& fields_;
};

// Null means that nothing was proven, so it counts as false.
bool is_true(const Scalar& value) {
  if (value.is_null()) return false;
  auto b = value.as_bool_opt();
  return b && b->value().value_or(false);
}

}  // namespace

// Returns true only when the falsification holds for the file as a whole. For `a > 10` a
// falsification could be `max(a) <= 10`: an exact maximum of 7 gives `7 <= 10`, true, and the file
// is skipped; with no maximum, null is compared and the file is kept.
TarnelResult<bool> FileStatistics::can_prune(const Expression& predicate, const DType& dtype, uint64_t row_count,
                                             const StructFields& struct_fields, const TarnelSession& session) const {
  TN_ASSIGN_OR_RETURN(std::optional<Expression> falsification, falsify_with_stats(predicate, dtype, session));
  if (!falsification) return false;
  TN_ASSIGN_OR_RETURN(Transformed substituted,
                      falsification->transform(StatSubstitution(*this, dtype, row_count, struct_fields)));
  // No column is read from here on: the scope is the null type, and whatever does not fold to a
  // literal is evaluated over a single null row, whose one result is the answer.
  TN_ASSIGN_OR_RETURN(Expression folded, substituted.expr.optimize(DType::null()));
  if (const Scalar* value = literal_value(folded)) return is_true(*value);
  TN_ASSIGN_OR_RETURN(ArrayRef evaluated, folded.evaluate(NullArray::make(1)));
  ExecutionCtx ctx(session);
  TN_ASSIGN_OR_RETURN(Scalar value, evaluated.scalar_at(0, ctx));
  return is_true(value);
}

}  // namespace tarnel
