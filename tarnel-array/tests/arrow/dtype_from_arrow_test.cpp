/*
 * Checks how Arrow types, fields and schemas turn into a DType, comparing results by their text.
 * Bare types get their nullability from the caller, while fields and schemas carry their own.
 * Forms that take an ArrowSession also consult its extension importers, and the direct forms work
 * without them. Types with no counterpart must come back as an error, or stop the process in the
 * infallible form.
 */
#include <gtest/gtest.h>

#include "tarnel/array/arrow/dtype_from_arrow.hpp"
#include "tarnel/array/arrow/session.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel::arrow {
namespace {

Field f(std::string name, DataType t, bool nullable = true, Metadata m = {}) {
  return Field(std::move(name), std::move(t), nullable, std::move(m));
}

Metadata extension(std::string name) { return Metadata{{std::string(kExtensionNameKey), std::move(name)}}; }

// Folds success and failure into one string, so a table can list accepted and refused types side
// by side.
std::string converted(const TarnelResult<DType>& r) { return r.ok() ? r->to_string() : r.error().to_string(); }

TEST(DTypeFromArrow, DataTypes) {
  const struct {
    DataType type;
    std::string expected;
  } cases[] = {
      {DataType::int32(), "i32?"},
      {DataType::uint8(), "u8?"},
      {DataType::float16(), "f16?"},
      {DataType::null(), "null"},
      {DataType::large_utf8(), "utf8?"},
      {DataType::binary_view(), "binary?"},
      {DataType::dictionary(DataType::int8(), DataType::utf8(), false), "utf8?"},
      {DataType::run_end_encoded(f("run_ends", DataType::int32(), false), f("values", DataType::int64(), false)),
       "i64?"},
      {DataType::timestamp(TimeUnit::Microsecond, "UTC"), "tarnel.timestamp[µs, tz=UTC](i64?)"},
      {DataType::time32(TimeUnit::Second), "tarnel.time[s](i32?)"},
      {DataType::date64(), "tarnel.date[ms](i64?)"},
      {DataType::decimal(TypeId::Decimal32, 5, -2), "decimal(5,-2)?"},
      {DataType::list(f("item", DataType::int32(), false)), "list(i32)?"},
      {DataType::list(f("item", DataType::binary_view(), true, extension("arrow.parquet.variant"))), "list(variant?)?"},
      {DataType::fixed_size_list(f("item", DataType::int8()), 3), "fixed_size_list(i8?)[3]?"},
      {DataType::duration(TimeUnit::Second), "Other error: Arrow data type not supported: Duration(Second)"},
      {DataType::fixed_size_binary(16), "Other error: Arrow data type not supported: FixedSizeBinary(16)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type.to_string());
    EXPECT_EQ(converted(dtype_try_from_arrow_type(c.type, Nullability::Nullable)), c.expected);
  }
  // Booleans are stored as bits and have no primitive type, so this narrower conversion refuses
  // them.
  EXPECT_EQ(ptype_try_from_arrow(DataType::boolean()).error().to_string(),
            "Other error: Arrow datatype Boolean cannot be converted to ptype");
}

// The form that cannot fail gives the same types and stops on a refused one.
TEST(DTypeFromArrowDeathTest, TheInfallibleFormStopsOnARefusedType) {
  // With NonNullable the same kind of conversion gives utf8 without the question mark.
  EXPECT_EQ(dtype_from_arrow_type(DataType::utf8_view(), Nullability::NonNullable).to_string(), "utf8");
  EXPECT_STOPS((void)dtype_from_arrow_type(DataType::duration(TimeUnit::Second), Nullability::Nullable),
               "arrow data type to dtype:\n  Other error: Arrow data type not supported: Duration(Second)");
}

TEST(DTypeFromArrow, FieldsAndSchemasWithTheSession) {
  const ArrowSession session;
  // The extension name sits in the field's metadata and the storage is 16 fixed bytes, a type that
  // is refused on its own. Only the session's importer makes the field convertible.
  const Field uuid = f("id", DataType::fixed_size_binary(16), false, extension("arrow.uuid"));
  EXPECT_EQ(converted(dtype_from_arrow_field(session, uuid)), "tarnel.uuid(fixed_size_list(u8)[16])");
  // Without the session, or with extension parameters, the same field is refused by its type.
  EXPECT_EQ(converted(dtype_from_arrow_field_direct(uuid)),
            "Other error: Arrow data type not supported: FixedSizeBinary(16)");
  Metadata with_params = extension("arrow.uuid");
  with_params.set(std::string(kExtensionMetadataKey), "v4");
  EXPECT_FALSE(dtype_from_arrow_field(session, uuid.with_metadata(with_params)).ok());
  with_params.set(std::string(kExtensionMetadataKey), "");  // even empty parameters are not the canonical type
  EXPECT_EQ(converted(dtype_from_arrow_field(session, uuid.with_metadata(with_params))),
            "Other error: Arrow data type not supported: FixedSizeBinary(16)");
  // Importers apply below lists and structs.
  const Field nested = f("l", DataType::list(uuid.with_name("item")));
  EXPECT_EQ(converted(dtype_from_arrow_field(session, nested)), "list(tarnel.uuid(fixed_size_list(u8)[16]))?");
  // Variant is recognised by the direct form as well, even over an empty struct, so it needs no
  // session.
  const Field variant = f("v", DataType::struct_({}), true, extension("arrow.parquet.variant"));
  EXPECT_EQ(converted(dtype_from_arrow_field_direct(variant)), "variant?");

  // A schema becomes a struct that is itself not nullable, with each field keeping its own flag: a
  // is utf8 and b is i64?.
  const std::vector<Field> schema = {f("a", DataType::utf8(), false), f("b", DataType::int64())};
  EXPECT_EQ(converted(dtype_from_arrow_schema(session, schema)), "{a=utf8, b=i64?}");
  EXPECT_EQ(converted(dtype_from_arrow_schema(schema)), "{a=utf8, b=i64?}");
  EXPECT_EQ(converted(dtype_from_arrow_schema(std::vector<Field>{})), "{}");
  // The first field converts and the second does not. One refused field fails the whole schema,
  // and the error gains a line of context in front of the original message.
  const std::vector<Field> bad = {f("a", DataType::utf8()), f("m", DataType::interval(IntervalUnit::DayTime))};
  EXPECT_EQ(converted(dtype_from_arrow_schema(bad)),
            "arrow schema to dtype:\n  Other error: Arrow data type not supported: Interval(DayTime)");
}

}  // namespace
}  // namespace tarnel::arrow
