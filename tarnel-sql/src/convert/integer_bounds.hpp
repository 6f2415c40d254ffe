#pragma once
// The range an integer value of a converted filter can take. DuckDB fails a
// query on the first integer overflow it evaluates, and our arithmetic fails
// on overflow too, but the two evaluate different rows (our scan prunes and
// reorders conjuncts), so an expression that could overflow would fail in one
// engine and answer in the other. Arithmetic and narrowing casts are
// therefore converted only where these ranges show that no row overflows.

#include <duckdb.hpp>

#include <optional>

#include <tarnel/array/dtype/ptype.hpp>
#include <tarnel/array/scalar_fn/fns/binary/operator.hpp>

namespace tarnel::sql {

struct IntegerBounds {
  __int128 min = 0;
  __int128 max = 0;

  friend bool operator==(const IntegerBounds&, const IntegerBounds&) = default;
};

// The primitive type that holds DuckDB's integer type `type` unchanged; none
// for any other type (HUGEINT among them).
std::optional<PType> integer_ptype(const duckdb::LogicalType& type);

// Every value of DuckDB's integer type `type`; none for other types.
std::optional<IntegerBounds> type_bounds(const duckdb::LogicalType& type);

// `value` (not null, of an integer type) as one point.
std::optional<IntegerBounds> value_bounds(const duckdb::Value& value);

// The smallest range holding both.
IntegerBounds join(IntegerBounds a, IntegerBounds b);

// The range of `left op right` for Add, Sub and Mul; none for other
// operators or where the range itself is past 128 bits.
std::optional<IntegerBounds> arithmetic_bounds(Operator op, IntegerBounds left, IntegerBounds right);

// Whether every value of `bounds` is a value of DuckDB's integer type `type`.
bool fits(IntegerBounds bounds, const duckdb::LogicalType& type);

}  // namespace tarnel::sql
