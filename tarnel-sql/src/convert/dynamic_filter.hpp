#pragma once
// DuckDB's top-N bound as a dynamic comparison of the scan's filter.
//
// `ORDER BY x LIMIT n` hands the scan a filter on x whose constant the
// operator tightens while it runs. The scan's comparison reads that constant
// whenever it filters or prunes a split, so splits that cannot reach the
// top-N are skipped without reading their other columns.

#include <duckdb.hpp>
#include <duckdb/planner/filter/dynamic_filter.hpp>

#include <optional>

#include <tarnel/array/expr/expression.hpp>

#include "convert/table_filters.hpp"

namespace tarnel::sql {

// The bound over `column`, keeping every row while DuckDB has none; none
// when the column or the bound's comparison has no exact form.
std::optional<Expression> dynamic_filter_to_expression(const duckdb::DynamicFilter& filter,
                                                       const FilterColumn& column);

}  // namespace tarnel::sql
