/*
 * Feeds hand-made DuckDB values and Arrow types straight to the functions that turn query results
 * into text, without a file or a run of the program. The tests share no state and compare with
 * exact text, so a change of a space or a quote shows up here. A value is passed together with its
 * Arrow type, and the two have to describe the same data. The table-driven tests use EXPECT inside
 * their loops, so one wrong case does not hide the later ones.
 */
#include <gtest/gtest.h>

#include <duckdb.hpp>

#include <cmath>
#include <limits>

#include "query/query_output.hpp"

namespace tarnel::tui {
namespace {

using arrow::DataType;
using arrow::Field;
using arrow::TimeUnit;

TEST(QueryOutput, TypeTexts) {
  struct Case {
    DataType type;
    const char* text;
  };
  // A list's child field is named in the text unless it is called item: l gives "List(Int32,
  // field: 'l')". A child that cannot be null is marked non-null in a list, but the map's key and
  // entries carry no such mark.
  const Case cases[] = {
      {DataType::int64(), "Int64"},
      {DataType::utf8(), "Utf8"},
      {DataType::timestamp(TimeUnit::Microsecond), "Timestamp(µs)"},
      {DataType::timestamp(TimeUnit::Nanosecond, "UTC"), "Timestamp(ns, \"UTC\")"},
      {DataType::time64(TimeUnit::Microsecond), "Time64(µs)"},
      {DataType::decimal128(10, 2), "Decimal128(10, 2)"},
      {DataType::list(Field("item", DataType::int32(), true)), "List(Int32)"},
      {DataType::list(Field("item", DataType::int32(), false)), "List(non-null Int32)"},
      {DataType::list(Field("l", DataType::int32(), true)), "List(Int32, field: 'l')"},
      {DataType::fixed_size_list(Field("item", DataType::int32(), true), 3), "FixedSizeList(3 x Int32)"},
      {DataType::map(Field("entries",
                           DataType::struct_({Field("key", DataType::utf8(), false), Field("value", DataType::int32(), true)}),
                           false),
                     false),
       "Map(entries: Struct(key: Utf8, value: Int32))"},
  };
  for (const Case& c : cases) EXPECT_EQ(query_type_text(c.type), c.text);
}

TEST(QueryOutput, ValuesAsJson) {
  struct Case {
    duckdb::Value value;
    DataType type;
    const char* json;
  };
  // The blob passes its length of 2 explicitly, because its first byte is zero and would end a C
  // string. A decimal is given as its unscaled integer: -5 with scale 3 stands for -0.005.
  const Case cases[] = {
      {duckdb::Value(), DataType::int64(), "null"},
      {duckdb::Value::BIGINT(-5), DataType::int64(), "-5"},
      {duckdb::Value::UBIGINT(std::numeric_limits<uint64_t>::max()), DataType::uint64(), "18446744073709551615"},
      {duckdb::Value::FLOAT(0.1f), DataType::float32(), "0.10000000149011612"},
      {duckdb::Value::DOUBLE(std::nan("")), DataType::float64(), "null"},
      {duckdb::Value::BOOLEAN(true), DataType::boolean(), "true"},
      {duckdb::Value::BLOB(reinterpret_cast<duckdb::const_data_ptr_t>("\x00\xab"), 2), DataType::binary(), "\"00ab\""},
      {duckdb::Value("héllo"), DataType::utf8(), "\"héllo\""},
      {duckdb::Value::DECIMAL(int64_t(12345), 10, 2), DataType::decimal128(10, 2), "\"123.45\""},
      {duckdb::Value::DECIMAL(int64_t(-5), 10, 3), DataType::decimal128(10, 3), "\"-0.005\""},
      {duckdb::Value::DATE(duckdb::date_t(3)), DataType::date32(), "3"},
      {duckdb::Value::TIMESTAMP(duckdb::timestamp_t(1700000000000000)), DataType::timestamp(TimeUnit::Microsecond),
       "1700000000000000"},
      {duckdb::Value::TIME(duckdb::dtime_t(5)), DataType::time64(TimeUnit::Microsecond), "\"<Time64(µs)>\""},
      {duckdb::Value::LIST(duckdb::LogicalType::INTEGER, {duckdb::Value::INTEGER(1), duckdb::Value()}),
       DataType::list(Field("item", DataType::int32(), true)), "[1,null]"},
      {duckdb::Value::STRUCT({{"b", duckdb::Value::INTEGER(2)}, {"a", duckdb::Value::INTEGER(1)}}),
       DataType::struct_({Field("b", DataType::int32(), true), Field("a", DataType::int32(), true)}),
       "{\"a\":1,\"b\":2}"},
      // Of two fields of one name the later's value stands, in the earlier's place.
      {duckdb::Value::STRUCT(
           {{"b", duckdb::Value::INTEGER(1)}, {"a", duckdb::Value::INTEGER(2)}, {"b", duckdb::Value::INTEGER(3)}}),
       DataType::struct_({Field("b", DataType::int32(), true), Field("a", DataType::int32(), true),
                          Field("b", DataType::int32(), true)}),
       "{\"a\":2,\"b\":3}"},
  };
  // dump() without an argument writes compact JSON on one line, which is why the expected texts
  // hold no spaces.
  for (const Case& c : cases) EXPECT_EQ(arrow_value_to_json(c.value, c.type).dump(), c.json) << c.value.ToString();
}

TEST(QueryOutput, CellTexts) {
  EXPECT_EQ(json_to_cell_text(nullptr), "NULL");
  EXPECT_EQ(json_to_cell_text("text"), "text");
  // A null inside a nested value stays the JSON null; the upper-case NULL stands for a cell that
  // is null as a whole.
  EXPECT_EQ(json_to_cell_text(nlohmann::ordered_json::parse("[1, {\"a\": null}]")), "[1,{\"a\":null}]");
}

}  // namespace
}  // namespace tarnel::tui
