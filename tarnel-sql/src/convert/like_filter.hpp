#pragma once
// DuckDB's LIKE family over one string column as Tarnel's like expression.
//
// DuckDB's LIKE has no escape character unless ESCAPE names one, while our
// patterns treat a backslash as one: backslashes are escaped on the way.
// DuckDB rewrites simple patterns into prefix, suffix and contains; their
// argument is a literal, so its "%", "_" and "\" are escaped. ILIKE is left
// to DuckDB (the engines fold case differently).

#include <duckdb.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tarnel/array/expr/expression.hpp>

namespace tarnel::sql {

// `pattern` of DuckDB's LIKE with the escape character `escape` (none when
// empty) as our pattern; none when DuckDB would refuse it (an escape at the
// end, an escape string longer than one byte).
std::optional<std::string> like_pattern(std::string_view pattern, std::string_view escape);

// `text` as a pattern that matches exactly it.
std::string literal_pattern(std::string_view text);

// `expr` (LIKE, NOT LIKE, their ESCAPE forms, prefix, suffix, contains, with
// a constant pattern) as our like expression over the column that `column`
// gives for its string argument; none for anything else.
std::optional<Expression> like_filter_to_expression(
    const duckdb::Expression& expr, const std::function<std::optional<Expression>(const duckdb::Expression&)>& column);

}  // namespace tarnel::sql
