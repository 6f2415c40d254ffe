#pragma once
// Equality of a float column with a constant, the one float comparison both
// engines answer alike. DuckDB holds -0.0 equal to 0.0 and NaN equal to
// itself and greater than every number; our order of floats tells -0.0 from
// 0.0 and puts a NaN with its sign bit set first. A constant that is neither
// zero nor NaN equals exactly the same values in both, and is unequal to
// the rest, NaN and zeros among them.

#include <duckdb.hpp>

#include <optional>

#include <tarnel/array/dtype/dtype.hpp>
#include <tarnel/array/scalar/scalar.hpp>

namespace tarnel::sql {

// Whether `dtype` is a float DuckDB sees unchanged as `type` (f32 as FLOAT,
// f64 as DOUBLE).
bool is_exact_float(const DType& dtype, const duckdb::LogicalType& type);

// `value` as a scalar of such a column (made nullable) for = and <>; none
// for null, NaN, zero, and a value not of exactly `type`.
std::optional<Scalar> float_equality_scalar(const duckdb::Value& value, const DType& dtype,
                                            const duckdb::LogicalType& type);

}  // namespace tarnel::sql
