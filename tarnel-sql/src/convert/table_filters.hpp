#pragma once
// DuckDB's pushed table filters as one Tarnel filter expression.
//
// DuckDB drops every filter it pushes into our scan from its own plan, so a
// converted filter must select exactly DuckDB's rows. Only columns for which
// `compares_exactly` holds are offered filters (`supports_pushdown_type`);
// a filter DuckDB marks optional (an IN list it also applies itself, a
// dynamic top-N bound) is used when it converts exactly and dropped otherwise.
// A required filter that does not convert fails the scan with an error
// rather than being dropped.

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

namespace tarnel::sql {

// One column a filter may name: its expression in the scan (a field of the
// row), its Tarnel type and the type DuckDB sees for it.
struct FilterColumn {
  Expression expr;
  DType dtype;
  duckdb::LogicalType type;
  std::string name;
};

// DuckDB's comparison as our operator; none for those that treat nulls
// otherwise (DISTINCT FROM).
std::optional<Operator> comparison_operator(duckdb::ExpressionType type);

// items[begin, end) joined by `op` as a balanced tree, which keeps long IN
// lists and OR chains shallow.
Expression balanced(std::vector<Expression>& items, size_t begin, size_t end, Operator op);

// The filter as an expression over `column`; none when the filter is
// optional and has no exact form. An error when a required part has none.
TarnelResult<std::optional<Expression>> table_filter_to_expression(const duckdb::TableFilter& filter,
                                                                    const FilterColumn& column);

// The conjunction of every filter in `filters` (each on the column that
// `column_of` gives for its key); none when nothing is left to apply.
TarnelResult<std::optional<Expression>> table_filters_to_expression(
    const duckdb::TableFilterSet& filters, const std::function<std::optional<FilterColumn>(duckdb::idx_t)>& column_of);

}  // namespace tarnel::sql
