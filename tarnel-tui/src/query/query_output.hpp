#pragma once
// How a result shows, in the query command's document and the browser's
// cells: its Arrow fields and type texts, each value as JSON, and the order
// of a row's members (sorted by column name).

#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <tarnel/array/arrow/data_type.hpp>
#include <tarnel/array/arrow/schema.hpp>

namespace duckdb {
class Value;
}

namespace tarnel::tui {

// The Arrow display text of a type as the query output shows it:
// "Int64", "Timestamp(µs)", "List(non-null Int32)", "Decimal128(10, 2)".
std::string query_type_text(const arrow::DataType& type);

// A decimal's text from DuckDB's, which gives a decimal as wide as its
// scale no digit before the point (".5" for 0.5).
std::string decimal_text(std::string duckdb_text);

// One value of a column of Arrow type `type` (null for a null value).
nlohmann::ordered_json arrow_value_to_json(const duckdb::Value& value, const arrow::DataType& type);

// One {"name", "dtype", "nullable"} object per field, in field order.
nlohmann::ordered_json describe_schema_fields(const arrow::Schema& schema);

// The fields of an object's members, in ascending byte order of their
// names; of equal names the later field takes the earlier's place. Members
// are then appended, not looked up, which would cost a pass over the
// object's members for each one.
std::vector<size_t> members_in_name_order(std::span<const arrow::Field> fields);

// Empties `value`'s arrays and objects from the leaves up, allocating
// nothing: nlohmann's own destruction of a container first allocates a list
// of its elements (so as not to recurse), which in a destructor ends the
// program when memory has run out, as it has when the rows of a large result
// are dropped on the way out of a failure.
void release_json(nlohmann::ordered_json& value) noexcept;

// Releases a JSON value as `release_json` does when it goes.
class ReleasedJson {
 public:
  explicit ReleasedJson(nlohmann::ordered_json& value) : value_(value) {}
  ~ReleasedJson() { release_json(value_); }
  ReleasedJson(const ReleasedJson&) = delete;
  ReleasedJson& operator=(const ReleasedJson&) = delete;

 private:
  nlohmann::ordered_json& value_;
};

// Null as "NULL", a string unquoted, anything else as compact JSON.
std::string json_to_cell_text(const nlohmann::ordered_json& value);

}  // namespace tarnel::tui
