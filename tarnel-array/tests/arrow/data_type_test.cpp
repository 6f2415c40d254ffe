/*
 * Pins down the text forms, equality, fixed widths and accessor rules of Arrow data types, along
 * with the ordering of metadata. Other tests and error messages embed the display form, so a
 * change to it spreads well beyond these cases. The tests share nothing but a small field helper
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include "tarnel/array/arrow/data_type.hpp"
#include "tarnel/array/arrow/schema.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel::arrow {
namespace {

// Uses the field name "item", which the display form leaves out of a list: List(Int32?). Another
// name is shown, as in LargeListView(e: Utf8).
Field item(DataType t, bool nullable = true) { return Field("item", std::move(t), nullable); }

TEST(ArrowDataTypeDisplay, Forms) {
  struct Case {
    DataType type;
    const char* display;
  };
  // A question mark follows a nullable field's type, and a dictionary mentions its ordering only
  // when it is ordered. Union children are preceded by their type id, here 5.
  const Case cases[] = {
      {DataType::int32(), "Int32"},
      {DataType::decimal128(38, -2), "Decimal128(38, -2)"},
      {DataType::fixed_size_binary(16), "FixedSizeBinary(16)"},
      {DataType::time32(TimeUnit::Millisecond), "Time32(Millisecond)"},
      {DataType::timestamp(TimeUnit::Microsecond), "Timestamp(Microsecond)"},
      {DataType::timestamp(TimeUnit::Second, "Europe/Paris"), "Timestamp(Second, \"Europe/Paris\")"},
      {DataType::interval(IntervalUnit::MonthDayNano), "Interval(MonthDayNano)"},
      {DataType::list(item(DataType::int32())), "List(Int32?)"},
      {DataType::large_list_view(Field("e", DataType::utf8(), false)), "LargeListView(e: Utf8)"},
      {DataType::fixed_size_list(item(DataType::float64(), false), 3), "FixedSizeList(3 x Float64)"},
      {DataType::struct_({Field("a", DataType::int32(), false), Field("b", DataType::utf8_view(), true)}),
       "Struct(a: Int32, b: Utf8View?)"},
      {DataType::dictionary(DataType::int8(), DataType::utf8(), true), "Dictionary(Int8, Utf8, ordered)"},
      {DataType::run_end_encoded(Field("run_ends", DataType::int32(), false), Field("values", DataType::utf8(), true)),
       "RunEndEncoded(Int32, Utf8?)"},
      {DataType::union_(UnionMode::Dense, {Field("a", DataType::int32(), true)}, {5}), "Union(Dense, 5: a: Int32?)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.type.to_string(), c.display);
}

TEST(ArrowDataTypeDebug, Forms) {
  // The debug form spells out what the display form shortens: the optional time zone appears as
  // Some, and fields list name, nullability and metadata.
  EXPECT_EQ(to_debug_string(DataType::timestamp(TimeUnit::Nanosecond, "UTC")), "Timestamp(Nanosecond, Some(\"UTC\"))");
  EXPECT_EQ(to_debug_string(DataType::list(item(DataType::int8()))),
            "List(Field { name: \"item\", data_type: Int8, nullable: true, metadata: {} })");
  EXPECT_EQ(to_debug_string(Schema({}, Metadata{{"k", "v"}})), "Schema { fields: [], metadata: {\"k\": \"v\"} }");
}

TEST(ArrowDataTypeEquality, ComparesNestedParameters) {
  // Equality goes all the way down, so a changed nullable flag on the innermost list item is
  // enough to make two structs differ.
  const DataType a = DataType::struct_({Field("x", DataType::list(item(DataType::int32())), true)});
  EXPECT_EQ(a, DataType::struct_({Field("x", DataType::list(item(DataType::int32())), true)}));
  EXPECT_NE(a, DataType::struct_({Field("x", DataType::list(item(DataType::int32(), false)), true)}));
  EXPECT_NE(a, DataType::struct_({Field("y", DataType::list(item(DataType::int32())), true)}));
  EXPECT_NE(DataType::timestamp(TimeUnit::Second, "UTC"), DataType::timestamp(TimeUnit::Second));
  EXPECT_NE(DataType::decimal128(10, 2), DataType::decimal256(10, 2));
  EXPECT_NE(Field("a", DataType::int32(), true), Field("a", DataType::int32(), true, Metadata{{"k", "v"}}));
}

TEST(ArrowDataTypeParameters, FixedWidths) {
  // Widths are in bytes and do not depend on precision. A width of 0 is a real answer, distinct
  // from the empty result for booleans, which are packed as bits, and for strings, which vary in
  // length.
  EXPECT_EQ(DataType::decimal256(40, 0).fixed_width(), 32);
  EXPECT_EQ(DataType::interval(IntervalUnit::DayTime).fixed_width(), 8);
  EXPECT_EQ(DataType::fixed_size_binary(0).fixed_width(), 0);
  EXPECT_EQ(DataType::boolean().fixed_width(), std::nullopt);
  EXPECT_EQ(DataType::utf8().fixed_width(), std::nullopt);
}

TEST(ArrowDataTypeParameters, WrongAccessorStops) {
  // The call ends the process with code 101, so gtest runs it in a child process and matches the
  // message against its stderr.
  EXPECT_EXIT((void)DataType::int32().time_unit(), testing::ExitedWithCode(101), "DataType::time_unit called on Int32");
}

TEST(ArrowMetadata, GetAndSetKeepOrder) {
  Metadata m{{"b", "1"}, {"a", "2"}};
  // Setting an existing key replaces the value in its place, so b stays in front; the new key c
  // goes to the end.
  m.set("b", "3");
  m.set("c", "4");
  EXPECT_EQ(m.get("b"), "3");
  EXPECT_EQ(m.get("z"), std::nullopt);
  EXPECT_EQ(to_debug_string(m), "{\"b\": \"3\", \"a\": \"2\", \"c\": \"4\"}");
}

}  // namespace
}  // namespace tarnel::arrow
