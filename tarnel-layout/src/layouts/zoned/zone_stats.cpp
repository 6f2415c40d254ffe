/*
 * Turns the statistics a predicate asks for into columns of the zone map. rewrite_stat_node
 * handles one node at a time; behind it, column_for tries a stored column, then one whose
 * aggregate can answer for the wanted one, then a null or NaN count that decides the question, and
 * last the column under the stat's plain name. A statistic without a column becomes a typed null.
 */
#include "tarnel/layout/layouts/zoned/zone_stats.hpp"

#include <tarnel/array/aggregate_fn/fns/bounded.hpp>
#include <tarnel/array/aggregate_fn/fns/counts.hpp>
#include <tarnel/array/aggregate_fn/stat_aggregates.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/get_item/get_item.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>
#include <tarnel/array/scalar_fn/fns/row_count/row_count.hpp>
#include <tarnel/array/scalar_fn/fns/stat/stat_fn.hpp>

#include "tarnel/layout/layouts/zoned/zoned_layout.hpp"

namespace tarnel {

bool ZoneStatColumns::has_field(const std::string& name) const { return fields_.find(FieldName(name)).has_value(); }

std::optional<Expression> ZoneStatColumns::field_of(const AggregateFnRef& fn) const {
  const std::string name = aggregate_field_name(fn);
  if (!has_field(name)) return std::nullopt;
  Expression column = get_item(FieldName(name), root());
  // The stored value of this aggregate is a struct, and the value to compare is its bound field.
  if (fn.id() == BoundedMaxAggregate::id()) return get_item("bound", std::move(column));
  return column;
}

std::optional<Expression> ZoneStatColumns::own_column(const AggregateFnRef& fn) const {
  if (auto column = field_of(fn)) return column;
  // An exact answer ends the search; of the inexact ones the last is taken.
  std::optional<Expression> candidate;
  for (const AggregateFnRef& own : fns_) {
    // stats_table_dtype leaves out functions with no partial type for the column, so a listed
    // function may have no field to answer from.
    if (!has_field(aggregate_field_name(own))) continue;
    switch (own.answers(fn)) {
      case AggregateAnswer::Exact: return field_of(own);
      case AggregateAnswer::Inexact: candidate = field_of(own); break;
      case AggregateAnswer::No: break;
    }
  }
  return candidate;
}

std::optional<Expression> ZoneStatColumns::column_for(const AggregateFnRef& fn) const {
  if (auto column = own_column(fn)) return column;
  const Id id = fn.id();
  auto count_equals = [&](Stat stat, Expression other) -> std::optional<Expression> {
    auto count = column_for_stat(stat);
    if (!count) return std::nullopt;
    return eq_expr(std::move(*count), std::move(other));
  };
  const Expression zero = lit(Scalar::primitive<uint64_t>(0, Nullability::NonNullable));
  // A zone of 100 rows is all null when its null count is 100 and all non-null when it is 0. The
  // row count stays a placeholder here; the reader puts in the rows of each zone, as the last zone
  // can be shorter.
  if (id == AllNullAggregate::id()) return count_equals(Stat::NullCount, row_count_expr());
  if (id == AllNonNullAggregate::id()) return count_equals(Stat::NullCount, zero);
  if (id == AllNanAggregate::id()) return count_equals(Stat::NaNCount, row_count_expr());
  if (id == AllNonNanAggregate::id()) return count_equals(Stat::NaNCount, zero);
  if (auto stat = stat_from_aggregate_fn(fn)) return column_for_stat(*stat);
  return std::nullopt;
}

std::optional<Expression> ZoneStatColumns::column_for_stat(Stat stat) const {
  // Goes to own_column and not to column_for, which itself ends in this method: the two could call
  // each other without end.
  if (auto fn = stat_aggregate_fn(stat)) {
    if (auto column = own_column(*fn)) return column;
  }
  const std::string legacy(stat_name(stat));
  if (has_field(legacy)) return get_item(FieldName(legacy), root());
  return std::nullopt;
}

std::optional<Expression> zone_stat_expression(const ZoneStatColumns& columns, const Expression& child,
                                               const AggregateFnRef& fn) {
  // The zone map describes the column as a whole, so a statistic over an expression derived from
  // it has no column to read.
  if (!is_root(child)) return std::nullopt;
  return columns.column_for(fn);
}

TarnelResult<Transformed> rewrite_stat_node(const ZoneStatColumns& columns, const DType& scope, Expression node) {
  const auto* options = node.scalar_fn().options_if<StatFn>();
  if (options == nullptr) return Transformed::no(std::move(node));
  // Taken from the node before it is replaced, so that the null below has the type the surrounding
  // expression expects.
  TN_ASSIGN_OR_RETURN(DType result, node.return_dtype(scope));
  // The replacement's children hold no stat node, so walking them changes nothing.
  if (auto column = zone_stat_expression(columns, node.child(0), options->aggregate_fn)) {
    return Transformed::yes(std::move(*column));
  }
  return Transformed::yes(null_literal(result.as_nullable()));
}

}  // namespace tarnel
