#pragma once
// DuckDB's pushed table filters as one Tarnel filter expression.
//
// DuckDB drops every filter it pushes into our scan from its own plan, so a
// converted filter must select exactly DuckDB's rows. Only filters on columns
// for which `compares_exactly` holds are converted (and IS [NOT] NULL on any
// column, float comparisons with constants as float_comparison.hpp has them);
// a filter DuckDB marks optional (an IN list it also applies itself, a
// dynamic top-N bound) is used when it converts exactly and dropped otherwise.
// A required filter that does not convert is applied by DuckDB's own
// evaluation to the scan's chunks instead.

#include <duckdb.hpp>
#include <duckdb/planner/table_filter.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tarnel/array/dtype/dtype.hpp>
#include <tarnel/array/expr/expression.hpp>
#include <tarnel/array/scalar_fn/fns/binary/operator.hpp>
#include <tarnel/error/error.hpp>
#include <tarnel/session/session.hpp>

#include "convert/integer_bounds.hpp"

namespace tarnel::sql {

// One column a filter may name (or a value computed from columns): its
// expression in the scan (a field of the row), its Tarnel type, the type
// DuckDB sees for it, and for integers the range its values lie in where the
// statistics show one narrower than the type's.
struct FilterColumn {
  Expression expr;
  DType dtype;
  duckdb::LogicalType type;
  std::string name;
  std::optional<IntegerBounds> bounds = std::nullopt;
};

// DuckDB's comparison as our operator; none for those that treat nulls
// otherwise (DISTINCT FROM).
std::optional<Operator> comparison_operator(duckdb::ExpressionType type);

// items[begin, end) joined by `op` as a balanced tree, which keeps long IN
// lists and OR chains shallow.
Expression balanced(std::vector<Expression>& items, size_t begin, size_t end, Operator op);

// The filter as an expression over `column`; none when the filter is
// optional and has no exact form. An error when a required part has none.
// Long IN lists become set lookups prepared with `session` (in_list.hpp).
TarnelResult<std::optional<Expression>> table_filter_to_expression(const duckdb::TableFilter& filter,
                                                                    const FilterColumn& column,
                                                                    const TarnelSession& session);

// A required filter of DuckDB's that the scan does not apply (no exact form,
// or push-down is off): DuckDB's own evaluation applies it to the chunks the
// scan produces, on the column at position `key` of the scan.
struct KeptTableFilter {
  duckdb::idx_t key;
  const duckdb::TableFilter* filter;  // owned by the filter set split
};

struct SplitTableFilters {
  std::optional<Expression> pushed;   // the conjunction the scan applies exactly
  std::vector<KeptTableFilter> kept;  // the rest, applied to the scan's chunks
};

// Every filter of `filters` (each on the column that `column_of` gives for
// its key; none for a column without an exact form, such as the row number)
// applied once: the parts with an exact form go to the scan when `push`
// holds, the conjuncts of an AND each on its own; required parts without
// one are kept; optional parts without one are dropped (DuckDB applies them
// elsewhere: an IN list stays in its plan, a top-N bound in its operator).
// DuckDB thus needs no filter step of its own after the scan, and no filter
// the scan was given can fail to convert when the scan starts.
SplitTableFilters split_table_filters(const duckdb::TableFilterSet& filters,
                                      const std::function<std::optional<FilterColumn>(duckdb::idx_t)>& column_of,
                                      bool push, const TarnelSession& session);

}  // namespace tarnel::sql
