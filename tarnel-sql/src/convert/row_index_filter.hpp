#pragma once
// Filters of DuckDB's plan on the row-number column as the rows they keep.
//
// A filter that names only the row number and constants (comparisons,
// BETWEEN, IN and NOT IN lists, IS [NOT] NULL, AND and OR of these) is known before any data
// is read: it becomes the ranges of rows it keeps, which the scan takes as
// its selection, so only the zones holding those rows are read. Anything
// else is left to DuckDB, which then filters the row numbers the scan fills.

#include <duckdb.hpp>
#include <duckdb/planner/expression/bound_columnref_expression.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <tarnel/layout/layout_reader.hpp>

namespace tarnel::sql {

// Ascending, disjoint, non-empty ranges of rows.
using RowRanges = std::vector<RowRange>;

// Whether a column reference of the plan names the row number.
using IsRowNumber = std::function<bool(const duckdb::BoundColumnRefExpression&)>;

// The rows of [0, rows) where `filter` holds (a null result counts as false,
// as in a WHERE clause); none when the filter is not one of the forms above.
std::optional<RowRanges> row_index_filter_ranges(const duckdb::Expression& filter, const IsRowNumber& is_row_number,
                                                 uint64_t rows);

// The rows of [0, rows) that a table filter DuckDB pushes on the row number
// keeps (a join's filter of the row numbers it found, for one): none when
// it is not one of the forms above.
std::optional<RowRanges> row_index_table_filter_ranges(const duckdb::TableFilter& filter, uint64_t rows);

// The rows in both.
RowRanges intersect_row_ranges(const RowRanges& a, const RowRanges& b);

// Narrows `kept` (every row when none) to `rows`.
void narrow_row_ranges(std::optional<RowRanges>& kept, RowRanges rows);

}  // namespace tarnel::sql
