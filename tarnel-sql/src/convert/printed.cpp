/*
 * Each overload asks DuckDB for its own text first and, when that throws a standard exception,
 * falls back to a sentence built from the type or the column name, so code that formats a message
 * still gets a string.
 */
#include "convert/printed.hpp"

#include <fmt/format.h>

#include <exception>

namespace tarnel::sql {

std::string printed(const duckdb::Value& value) {
  try {
    return value.ToSQLString();
  } catch (const std::exception&) {
  }
  // What DuckDB stores of a temporal value is its count of units.
  if (!value.IsNull() && value.type().InternalType() == duckdb::PhysicalType::INT64) {
    // Reads the stored integer as it is, without the conversion to text that may just have thrown.
    return fmt::format("{} of {} units", value.type().ToString(), value.GetValueUnsafe<int64_t>());
  }
  return "a " + value.type().ToString() + " that DuckDB cannot print";
}

std::string printed(const duckdb::Expression& expr) {
  try {
    return expr.ToString();
  } catch (const std::exception&) {
  }
  return "an expression of type " + expr.return_type.ToString() + " that DuckDB cannot print";
}

std::string printed(const duckdb::TableFilter& filter, const std::string& column) {
  try {
    return filter.ToString(column);
  } catch (const std::exception&) {
  }
  return "on " + column + " that DuckDB cannot print";
}

}  // namespace tarnel::sql
