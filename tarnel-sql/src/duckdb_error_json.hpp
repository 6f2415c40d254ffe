#pragma once
// DuckDB's exceptions carry their error as JSON, which DuckDB reads with an
// allocator of its own: when that runs out of memory the JSON would be the
// error's text. Read here instead, with no more than the strings it holds.

#include <duckdb.hpp>

#include <optional>
#include <string_view>

namespace tarnel::sql {

// DuckDB's error that `json`, the flat object of strings DuckDB's exceptions
// carry, describes; none when it is not one, or names no message.
std::optional<duckdb::ErrorData> error_of_json(std::string_view json);

}  // namespace tarnel::sql
