#pragma once
// The type DuckDB is shown for a column of the file.
//
// Decimals DuckDB cannot hold (more than 38 digits, a negative scale) are
// shown as DOUBLE, at any depth, and the scan casts their values; the column
// then takes no filters and no statistics (its type no longer compares
// exactly), so DuckDB sees rounded values but never a wrong pruning.

#include <tarnel/array/dtype/dtype.hpp>

namespace tarnel::sql {

// `dtype` with every decimal DuckDB cannot hold replaced by f64 of the same
// nullability; `dtype` itself when there is none.
DType duckdb_visible_dtype(const DType& dtype);

}  // namespace tarnel::sql
