#pragma once
// The named parameters of read_tarnel that tune a scan, with their defaults
// and the checks on the values a query gives.

#include <duckdb.hpp>

#include <cstdint>
#include <optional>

namespace tarnel::sql::read_tarnel {

// More splits at once than this are read as this many: the scan hands out
// credits for its read-ahead one by one, and no file has splits enough to
// use more.
inline constexpr uint64_t kMostScanConcurrency = 4096;

struct TarnelTableOptions {
  // Splits read at once by one file's scan (at most kMostScanConcurrency);
  // absent: DuckDB's threads + 2.
  std::optional<uint64_t> scan_concurrency;
  // Bytes read from the end of a file in the first request for its footer.
  uint64_t footer_initial_read_size_bytes = 65535;
  // Whether the scan computes the struct fields DuckDB reads of a struct
  // column, reading only those; else struct columns are read whole. Either
  // way only the columns DuckDB asks for are read: of a projection DuckDB
  // hands a table function columns and their fields, never expressions.
  bool projection_pushdown = false;
  // Whether DuckDB's filters reach the scan (else DuckDB applies them all).
  bool predicate_pushdown = true;
  // Whether the table's columns are those of every file, united by name
  // (every footer is read when the query is bound), or those of the first
  // file (the others are opened once filters on the paths' values have
  // ruled files out, and must have the same columns). Absent or false, as
  // DuckDB's default is false: united, unless the paths give partition
  // columns.
  bool union_by_name = false;
};

// Declares the parameters on `function`.
void declare_table_options(duckdb::TableFunction& function);

// The options a query named; a NULL value keeps the default. A scan
// concurrency of 0 is refused.
TarnelTableOptions table_options(const duckdb::named_parameter_map_t& parameters);

}  // namespace tarnel::sql::read_tarnel
