#pragma once
// The Arrow types a file's columns leave in, chosen for DuckDB's Arrow
// conversion: decimals of up to 18 digits leave at the width DuckDB holds
// them in (32 or 64 bits), which it takes without converting each value;
// 128-bit ones it narrows value by value.

#include <tarnel/array/arrow/schema.hpp>

namespace tarnel::sql::read_tarnel {

// `schema` with each top-level decimal field at DuckDB's own width.
arrow::Schema at_duckdb_widths(const arrow::Schema& schema);

}  // namespace tarnel::sql::read_tarnel
