#pragma once
// Where a column's Tarnel type and the DuckDB type DuckDB sees for it compare
// values exactly alike, and DuckDB values as Tarnel scalars of such a type.
//
// Only these columns take pushed filters: a filter we evaluate must select
// exactly the rows DuckDB would. Floats are left out on purpose (DuckDB holds
// -0.0 = 0.0 and NaN as the greatest value, equal to itself; our total order
// does neither; float_comparison.hpp translates their comparisons with constants), as are collated strings, intervals, lists and anything whose
// values DuckDB converts on import (timestamps in a unit DuckDB rescales).

#include <duckdb.hpp>

#include <optional>
#include <span>

#include <tarnel/array/dtype/dtype.hpp>
#include <tarnel/array/builders/array_builder.hpp>
#include <tarnel/array/scalar/scalar.hpp>

namespace tarnel::sql {

// Whether comparisons, IS NULL and struct field access over values of `dtype`
// answer the same in both engines when DuckDB sees them as `type`. A struct
// qualifies when every field does.
bool compares_exactly(const DType& dtype, const duckdb::LogicalType& type);

// `value` as a scalar of `dtype` (made nullable); none unless `value` is not
// null and of exactly `type`, and `compares_exactly(dtype, type)` holds.
std::optional<Scalar> scalar_from_duckdb(const duckdb::Value& value, const DType& dtype,
                                         const duckdb::LogicalType& type);

// `values` appended to `builder` (of `dtype` made nullable), each as
// `scalar_from_duckdb` makes it and a NULL as null; false, the builder part
// filled, at the first that has no such scalar. Strings and blobs go in as
// their bytes, not a scalar each: a long IN list holds many.
bool append_from_duckdb(ArrayBuilder& builder, std::span<const duckdb::Value* const> values, const DType& dtype,
                        const duckdb::LogicalType& type);

}  // namespace tarnel::sql
