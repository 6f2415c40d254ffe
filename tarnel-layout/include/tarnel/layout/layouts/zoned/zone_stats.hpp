#pragma once
// Where zone-map pruning finds a statistic of a column: the fields of the
// zone table and the aggregate functions they were written for. A filter's
// falsification reads statistics through "tarnel.stat" nodes; binding it to
// a zone map replaces each of them by the zone-table column that holds (or
// derives) that statistic, and by a null literal where none does, so that an
// unknown statistic prunes nothing.

#include <optional>
#include <vector>

#include <tarnel/array/aggregate_fn/aggregate_fn.hpp>
#include <tarnel/array/dtype/dtype.hpp>
#include <tarnel/array/expr/expression.hpp>
#include <tarnel/array/expr/transform.hpp>
#include <tarnel/array/stats/stat.hpp>

namespace tarnel {

class ZoneStatColumns {
 public:
  // `fields` are those of the zone table; `fns` the functions it was written for.
  ZoneStatColumns(StructFields fields, std::vector<AggregateFnRef> fns)
      : fields_(std::move(fields)), fns_(std::move(fns)) {}

  // The expression over the zone table that gives `fn`'s statistic of the
  // column: its own field, the field of a function that answers it, or a
  // test derived from the null and NaN counts; none when nothing gives it.
  std::optional<Expression> column_for(const AggregateFnRef& fn) const;
  // The same for a statistic, with the field names of older zone maps last.
  std::optional<Expression> column_for_stat(Stat stat) const;

 private:
  bool has_field(const std::string& name) const;
  std::optional<Expression> field_of(const AggregateFnRef& fn) const;
  // `fn`'s own field, or that of one of the zone map's functions that answers it.
  std::optional<Expression> own_column(const AggregateFnRef& fn) const;

  StructFields fields_;
  std::vector<AggregateFnRef> fns_;
};

// The zone-table expression of `fn`'s statistic of `child`: known only for
// the column itself (the root expression).
std::optional<Expression> zone_stat_expression(const ZoneStatColumns& columns, const Expression& child,
                                               const AggregateFnRef& fn);

// The binding step, one node of a top-down `Expression::transform`: a
// "tarnel.stat" node becomes its zone-table expression, or the null literal
// of its result type (over `scope`, the column's type) made nullable. Every
// other node comes back unchanged. Errors of the result type are returned.
TarnelResult<Transformed> rewrite_stat_node(const ZoneStatColumns& columns, const DType& scope, Expression node);

}  // namespace tarnel
