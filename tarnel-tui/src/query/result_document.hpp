#pragma once
// The query command's document written from DuckDB's collected result as it
// is read, chunk by chunk: the result's fields (none when no row came back),
// the row count, then every row as an object whose members are sorted by
// column name, values read straight from each chunk's columns.

#include <tarnel/array/arrow/schema.hpp>

#include "query/json_stream.hpp"

namespace duckdb {
class MaterializedQueryResult;
}

namespace tarnel::tui {

// Writes the document and its closing newline into `out`; `schema` holds
// the result's columns as Arrow fields. Throws what DuckDB throws reading
// the result.
void write_result_document(duckdb::MaterializedQueryResult& result, const arrow::Schema& schema, JsonStream& out);

}  // namespace tarnel::tui
