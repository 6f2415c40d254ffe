#pragma once
// The query command's document: the result's Arrow fields, the row count and
// every row as a JSON object whose members are sorted by column name.

#include <string>

#include <nlohmann/json.hpp>

#include <tarnel/array/arrow/data_type.hpp>

namespace duckdb {
class Value;
}

namespace tarnel::tui {

// The Arrow display text of a type as the query output shows it:
// "Int64", "Timestamp(µs)", "List(non-null Int32)", "Decimal128(10, 2)".
std::string query_type_text(const arrow::DataType& type);

// One value of a column of Arrow type `type` (null for a null value).
nlohmann::ordered_json value_to_json(const duckdb::Value& value, const arrow::DataType& type);

// Null as "NULL", a string unquoted, anything else as compact JSON.
std::string json_to_cell_text(const nlohmann::ordered_json& value);

}  // namespace tarnel::tui
