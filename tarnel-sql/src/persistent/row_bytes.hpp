#pragma once
// What rows cost in memory once copied out of DuckDB's vectors, and what a
// scan's rows are expected to cost, measured on the first of them.

#include <duckdb.hpp>
#include <duckdb/execution/operator/scan/physical_table_scan.hpp>

#include <cstdint>
#include <optional>

namespace tarnel::sql {

// The bytes a chunk copied into heaps of its own holds, strings at any
// depth included: DuckDB's own count of a chunk's bytes leaves them out.
uint64_t chunk_bytes(duckdb::DataChunk& chunk);

// The bytes a row of `scan` holds copied, as its first rows do: the scan
// run on the planning thread until it returns some. None where it returns
// none at once (no rows, or it would wait). Types give no width to strings
// and lists, and DuckDB knows no lengths of Parquet's.
std::optional<double> first_rows_bytes(duckdb::ClientContext& context, const duckdb::PhysicalTableScan& scan);

}  // namespace tarnel::sql
