#pragma once
// A struct compared for equality with a struct constant, field by field.
//
// DuckDB compares structs with a null field as equal to one with the same
// field null, and a null field as unequal to a value, where a comparison of
// the fields answers null. Such answers differ only between false and null,
// which a filter treats alike, so equality (and IN) with a constant whose
// fields are all non-null converts; a constant with a null field, and every
// other comparison (where a null field decides the order), stay with DuckDB.

#include <duckdb.hpp>

#include <optional>

#include "convert/table_filters.hpp"

namespace tarnel::sql {

// `column` = `value` as the conjunction of its fields' equalities; none
// where that is not DuckDB's answer as a filter.
std::optional<Expression> struct_equals(const FilterColumn& column, const duckdb::Value& value);

}  // namespace tarnel::sql
