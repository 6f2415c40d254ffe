#pragma once
// A filter of DuckDB's plan (a bound expression) as a Tarnel expression, for
// the conjuncts DuckDB cannot hand over as table filters: an OR across
// columns, NOT IN, a comparison of two columns, or one over computed values.
//
// Converted are comparisons and BETWEEN, IN and NOT IN lists of constants
// (of eight items or more one set lookup, in_list.hpp; shorter ones of
// non-null constants), equality with struct constants (struct_literal.hpp),
// comparisons of floats with constants (float_comparison.hpp), IS [NOT]
// NULL, boolean columns, the LIKE family (like_filter.hpp) and AND/OR of these, over values that compare alike in
// both engines (`compares_exactly`): columns and struct fields; +, - and *
// of integers and casts between integer types, where the columns' ranges
// show that no row overflows (integer_bounds.hpp); casts of integers to a
// float that holds them exactly and of decimals to a wider decimal; `/` of
// floats (IEEE division in both engines), compared with constants as float
// columns are; the byte length of a
// string or blob and the length of a list; and searched CASE, whose WHEN
// treats a null condition as false in both engines. Anything else has no
// form and stays with DuckDB; a partial conversion is never returned.
//
// Not built here, as DuckDB's plan never holds them: a CASE with an operand
// (DuckDB's binder makes it a searched CASE) and struct field access by a
// non-constant name.

#include <duckdb.hpp>
#include <duckdb/planner/expression/bound_columnref_expression.hpp>

#include <functional>
#include <optional>

#include <tarnel/error/error.hpp>
#include <tarnel/session/session.hpp>

#include "convert/table_filters.hpp"

namespace tarnel::sql {

// The scan column a reference names; none for columns filters may not use.
// Columns whose values do not compare exactly may be given: only their
// lengths are then used.
using ColumnLookup = std::function<std::optional<FilterColumn>(const duckdb::BoundColumnRefExpression&)>;

// The filter as an expression, or an error (kind Other) telling the first
// part that has no exact form. Long IN lists and ORs of equalities become
// set lookups prepared with `session` (in_list.hpp).
TarnelResult<Expression> convert_filter_expression(const duckdb::Expression& expr, const ColumnLookup& column_of,
                                                   const TarnelSession& session);

std::optional<Expression> filter_expression_to_tarnel(const duckdb::Expression& expr, const ColumnLookup& column_of,
                                                      const TarnelSession& session);

// Whether `expr` is a conjunct DuckDB does not make a table filter of: an OR
// across columns, NOT IN, a comparison of two columns, or one that computes
// a value (arithmetic, a cast, CASE, a length).
bool becomes_no_table_filter(const duckdb::Expression& expr);

// Whether `expr` names more than one column (DuckDB turns filters over one
// column into table filters itself).
bool names_several_columns(const duckdb::Expression& expr);

}  // namespace tarnel::sql
