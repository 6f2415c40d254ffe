#pragma once
// DuckDB's text of a value, an expression or a table filter, for the
// messages of filters that do not convert. DuckDB cannot print every value it
// holds: a TIMESTAMP_NS on 1677-09-21, the type's first day, throws while
// DuckDB works out its date, although it compares such values well. A
// message about a filter must never fail the query the filter belongs to.

#include <duckdb.hpp>
#include <duckdb/planner/table_filter.hpp>

#include <string>

namespace tarnel::sql {

std::string printed(const duckdb::Value& value);
std::string printed(const duckdb::Expression& expr);
// `filter` over the column named `column`.
std::string printed(const duckdb::TableFilter& filter, const std::string& column);

}  // namespace tarnel::sql
