#pragma once
// A filter of DuckDB's plan (a bound expression) as a Tarnel expression, for
// the conjuncts DuckDB cannot hand over as table filters: an OR across
// columns, NOT IN, a comparison of two columns. Converted are comparisons
// and BETWEEN with a constant, comparisons of two columns of one type, IN
// and NOT IN lists of non-null constants, IS [NOT] NULL, boolean columns, the
// LIKE family (like_filter.hpp) and AND/OR of these, over columns and struct fields whose values compare
// alike in both engines (`compares_exactly`). Anything else has no form and
// stays with DuckDB; a partial conversion is never returned.

#include <duckdb.hpp>
#include <duckdb/planner/expression/bound_columnref_expression.hpp>

#include <functional>
#include <optional>

#include "convert/table_filters.hpp"

namespace tarnel::sql {

// The scan column a reference names; none for columns filters may not use.
using ColumnLookup = std::function<std::optional<FilterColumn>(const duckdb::BoundColumnRefExpression&)>;

std::optional<Expression> filter_expression_to_tarnel(const duckdb::Expression& expr, const ColumnLookup& column_of);

// Whether `expr` is a conjunct DuckDB does not make a table filter of: an OR
// across columns, NOT IN, or a comparison of two columns.
bool becomes_no_table_filter(const duckdb::Expression& expr);

// Whether `expr` names more than one column (DuckDB turns filters over one
// column into table filters itself).
bool names_several_columns(const duckdb::Expression& expr);

}  // namespace tarnel::sql
