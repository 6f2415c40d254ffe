/*
 * Checks the conversion of dtypes to Arrow in three forms: a bare data type, a named field and a
 * schema. Two small test extensions carry the plug-in cases: one exporter answers with a data
 * type, the other with a whole field, because its result has to carry metadata. The table tests
 * share a session that holds both exporters and compare full results or full error texts, so a
 * changed message fails here too. The probing test counts exporter calls in a global and therefore
 * resets it before it starts.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarnel/array/arrow/dtype_to_arrow.hpp"
#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/utils/hasher.hpp"
#include "tarnel/testing/dtypes.hpp"

namespace tarnel {
namespace {

using test::N;
using test::Y;
using test::i32;
using test::strct;

using arrow::DataType;
using arrow::Field;

// Argument order follows Arrow's Field: name, type, nullable. Fields with metadata are built
// directly with Field in the cases below.
Field f(std::string name, DataType t, bool nullable) { return Field(std::move(name), std::move(t), nullable); }

// A test extension with a plain Arrow counterpart, as dates and times have:
// a clock reading in a unit, stored as i64.
struct Clock {
  using Metadata = std::string;
  static Id id() { return Id("test.clock"); }
  static void fmt_metadata(const Metadata& m, std::string& out) { out += m; }
  static void hash_metadata(const Metadata& m, Hasher& h) { h.write_str(m); }
};
struct ClockExporter {
  static constexpr std::string_view name = "Clock";
  // Returning Clock's own id is what ties this exporter to the extension; a session without it
  // refuses the same dtype.
  static Id tarnel_extension_id() { return Clock::id(); }
  // Answers with a type and no field, yet serves both conversions: to_arrow wraps the type in a
  // field whose nullability comes from the dtype, so clock("us", Y) becomes a nullable time64
  // field.
  static TarnelResult<std::optional<DataType>> export_data_type(const ExtDType& ext) {
    const std::string& unit = ExtDTypeOf<Clock>::downcast(ext)->metadata();
    // An error is different from an empty optional: it ends the conversion and its text reaches
    // the caller unchanged.
    if (unit == "days") return TarnelError::other("Cannot convert days to Arrow TimeUnit");
    // Any unit other than "us" and "days" ends up as nanoseconds, so a new case with a misspelt
    // unit would still convert.
    return std::optional<DataType>(DataType::time64(unit == "us" ? arrow::TimeUnit::Microsecond : arrow::TimeUnit::Nanosecond));
  }
};

// A test extension that crosses as an Arrow extension type, marked in field metadata.
struct Tag {
  using Metadata = int;
  static Id id() { return Id("test.tag"); }
};
struct TagExporter {
  static constexpr std::string_view name = "Tag";
  static Id tarnel_extension_id() { return Tag::id(); }
  static std::optional<Id> arrow_extension_id() { return Id("arrow.test_tag"); }
  // Tag has a field hook and no data type hook, so a tag converts under to_arrow but is refused by
  // to_arrow_data_type. The name comes from the parent: "x" at the top, "item" inside a list, "t"
  // inside a struct.
  static TarnelResult<std::optional<Field>> export_field(std::string_view name, const DType& dtype, const ArrowSession&) {
    // The mark travels in the field's metadata; the type alone would be a plain 4-byte binary.
    return std::optional<Field>(Field(std::string(name), DataType::fixed_size_binary(4), dtype.is_nullable(),
                                      arrow::Metadata{{std::string(arrow::kExtensionNameKey), "arrow.test_tag"}}));
  }
};

// Nullability sits on the i64 storage type, not on the extension; that is why a list of
// clock("us", N) gets a non-nullable item.
DType clock(std::string unit, Nullability n = N) {
  return DType::extension(ExtDTypeOf<Clock>::make(DType::primitive(PType::I64, n), std::move(unit)));
}
DType tag(Nullability n = N) { return DType::extension(ExtDTypeOf<Tag>::make(DType::binary(n), 0)); }

// The two exporters answer for different ids, so their order does not matter here.
ArrowSession with_exporters() {
  ArrowSession session;
  session.register_exporter(ArrowExporterOf<ClockExporter>::make());
  session.register_exporter(ArrowExporterOf<TagExporter>::make());
  return session;
}

TEST(DTypeToArrow, DataTypes) {
  const ArrowSession session = with_exporters();
  struct Case {
    DType dtype;
    DataType arrow;
  };
  // An Arrow data type has no nullability of its own, so utf8(Y) and utf8(N) give the same result;
  // it shows up again only on the fields inside lists and structs. Precision 38 is the last that
  // fits decimal128, and 39 moves to decimal256. A list of nulls gets a nullable item even though
  // nothing asked for it. The list size 2147483647 is the largest int32, the type Arrow uses for
  // that size.
  const Case cases[] = {
      {DType::null(), DataType::null()},
      {DType::boolean(Y), DataType::boolean()},
      {DType::primitive(PType::U16, N), DataType::uint16()},
      {DType::primitive(PType::I64, Y), DataType::int64()},
      {DType::primitive(PType::F16, N), DataType::float16()},
      {DType::decimal(DecimalDType(38, 2), N), DataType::decimal128(38, 2)},
      {DType::decimal(DecimalDType(39, 0), N), DataType::decimal256(39, 0)},
      {DType::decimal(DecimalDType(1, 0), N), DataType::decimal128(1, 0)},
      {DType::decimal(DecimalDType(5, -3), N), DataType::decimal128(5, -3)},
      {DType::utf8(Y), DataType::utf8_view()},
      {DType::utf8(N), DataType::utf8_view()},
      {DType::binary(N), DataType::binary_view()},
      {DType::list(i32(Y), N), DataType::list(f("item", DataType::int32(), true))},
      {DType::list(i32(N), Y), DataType::list(f("item", DataType::int32(), false))},
      {DType::list(DType::null(), N), DataType::list(f("item", DataType::null(), true))},
      {DType::fixed_size_list(DType::primitive(PType::F64, N), 3, N),
       DataType::fixed_size_list(f("item", DataType::float64(), false), 3)},
      {DType::fixed_size_list(i32(), 2147483647, N), DataType::fixed_size_list(f("item", DataType::int32(), false), 2147483647)},
      {strct({}, {}), DataType::struct_({})},
      {strct({"a", "b"}, {DType::primitive(PType::U8, N), DType::utf8(Y)}),
       DataType::struct_({f("a", DataType::uint8(), false), f("b", DataType::utf8_view(), true)})},
      {clock("ns"), DataType::time64(arrow::TimeUnit::Nanosecond)},
      // The element takes its nullability from the extension's storage type.
      {DType::list(clock("us", N), Y), DataType::list(f("item", DataType::time64(arrow::TimeUnit::Microsecond), false))},
  };
  for (const auto& c : cases) {
    TarnelResult<DataType> r = to_arrow_data_type(session, c.dtype);
    // An assert rather than an expect, since the next line reads the value of r.
    ASSERT_TRUE(r.ok()) << c.dtype.to_string() << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.arrow) << c.dtype.to_string() << " gave " << r->to_string();
  }
}

TEST(DTypeToArrow, DataTypeErrors) {
  const ArrowSession session = with_exporters();
  struct Case {
    DType dtype;
    const char* error;
  };
  // Errors from a nested type come out as they would at the top: the variant inside a struct gives
  // the same text as the bare one, and the union's message names the union, not the list around
  // it. The size 2147483648 is one above the largest int32 and fails as a conversion error instead
  // of wrapping to a negative size.
  const Case cases[] = {
      {DType::variant(Y),
       "Other error: DType::Variant requires Arrow Field metadata; use to_arrow_schema or a Field helper"},
      {strct({"v"}, {DType::variant(N)}),
       "Other error: DType::Variant requires Arrow Field metadata; use to_arrow_schema or a Field helper"},
      {DType::list(DType::union_(Y), N), "Not implemented error: function to_arrow not implemented for union()?"},
      // Needs field metadata to cross.
      {tag(), "Other error: Unsupported extension type \"test.tag\""},
      {clock("days"), "Other error: Cannot convert days to Arrow TimeUnit"},
      {DType::fixed_size_list(i32(), 2147483648u, N), "Try from int error:out of range integral type conversion attempted"},
  };
  for (const auto& c : cases) {
    TarnelResult<DataType> r = to_arrow_data_type(session, c.dtype);
    ASSERT_FALSE(r.ok()) << c.dtype.to_string();
    EXPECT_EQ(r.error().to_string(), c.error) << c.dtype.to_string();
  }
  // The text was compared above; this pins the error kind, which callers can branch on.
  EXPECT_EQ(to_arrow_data_type(session, DType::fixed_size_list(i32(), 2147483648u, N)).error().kind(), ErrorKind::TryFromInt);
  // Without a plug-in no extension converts.
  EXPECT_EQ(to_arrow_data_type(ArrowSession(), clock("ns")).error().to_string(),
            "Other error: Unsupported extension type \"test.clock\"");
}

TEST(DTypeToArrow, Fields) {
  const ArrowSession session = with_exporters();
  const arrow::Metadata variant_mark{{std::string(arrow::kExtensionNameKey), "arrow.parquet.variant"}};
  const arrow::Metadata tag_mark{{std::string(arrow::kExtensionNameKey), "arrow.test_tag"}};
  struct Case {
    DType dtype;
    Field field;
  };
  // The same inner types as above, now with nullability on the outer field. A null dtype always
  // gives a nullable field. A variant becomes a marked struct whose two children take the
  // variant's own nullability, so variant(N) has non-nullable "metadata" and "value".
  const Case cases[] = {
      {DType::list(i32(N), Y), f("x", DataType::list(f("item", DataType::int32(), false)), true)},
      {DType::null(), f("x", DataType::null(), true)},
      {DType::variant(Y), Field("x", DataType::struct_({f("metadata", DataType::binary_view(), true),
                                                         f("value", DataType::binary_view(), true)}),
                                true, variant_mark)},
      {DType::variant(N), Field("x", DataType::struct_({f("metadata", DataType::binary_view(), false),
                                                         f("value", DataType::binary_view(), false)}),
                                false, variant_mark)},
      {clock("us", Y), f("x", DataType::time64(arrow::TimeUnit::Microsecond), true)},
      {tag(Y), Field("x", DataType::fixed_size_binary(4), true, tag_mark)},
      // The exporter's field for a nested extension, named by its parent.
      {DType::list(tag(N), N), f("x", DataType::list(Field("item", DataType::fixed_size_binary(4), false, tag_mark)), false)},
      {strct({"t"}, {tag(N)}, Y), f("x", DataType::struct_({Field("t", DataType::fixed_size_binary(4), false, tag_mark)}), true)},
  };
  for (const auto& c : cases) {
    TarnelResult<Field> r = to_arrow(session, "x", c.dtype);
    ASSERT_TRUE(r.ok()) << c.dtype.to_string() << ": " << r.error().to_string();
    EXPECT_EQ(*r, c.field) << c.dtype.to_string() << " gave " << r->to_string();
  }
}

TEST(DTypeToArrow, FieldErrors) {
  // With no exporter registered, the message spells out the extension with its metadata and
  // storage type. The unit "ms" is never judged by ClockExporter here.
  const ArrowSession bare;
  EXPECT_EQ(to_arrow(bare, "x", clock("ms", Y)).error().to_string(),
            "Other error: extension type cannot be converted to Arrow without a plugin: test.clock[ms](i64?)");
  EXPECT_EQ(to_arrow(bare, "x", DType::union_(N)).error().kind(), ErrorKind::NotImplemented);
  EXPECT_EQ(to_arrow(with_exporters(), "x", clock("days")).error().to_string(),
            "Other error: Cannot convert days to Arrow TimeUnit");
}

// Exporters that decline or fail, to see the probing order.
int g_calls = 0;
// Claims the same id as TagExporter but returns a successful, empty optional, which means "not
// mine, ask the next one".
struct Declines {
  static constexpr std::string_view name = "Declines";
  static Id tarnel_extension_id() { return Tag::id(); }
  static TarnelResult<std::optional<Field>> export_field(std::string_view, const DType&, const ArrowSession&) {
    ++g_calls;
    return std::optional<Field>();
  }
};
// Returns an error instead of an empty optional, so probing must stop here even if a later
// exporter could answer.
struct Fails {
  static constexpr std::string_view name = "Fails";
  static Id tarnel_extension_id() { return Tag::id(); }
  static TarnelResult<std::optional<Field>> export_field(std::string_view, const DType&, const ArrowSession&) {
    ++g_calls;
    return TarnelError::other("exporter refused");
  }
};

TEST(DTypeToArrow, ExportersAreProbedInRegistrationOrder) {
  // The counter is a global and would otherwise carry over when the test is repeated in one
  // process.
  g_calls = 0;
  ArrowSession session;
  session.register_exporter(ArrowExporterOf<Declines>::make());
  // When the exporters for an id have all declined, the result is the same error as with none
  // registered. This is the first counted call.
  EXPECT_EQ(to_arrow(session, "x", tag()).error().to_string(),
            "Other error: extension type cannot be converted to Arrow without a plugin: test.tag(binary)");
  session.register_exporter(ArrowExporterOf<TagExporter>::make());
  session.register_exporter(ArrowExporterOf<Fails>::make());
  // Probing goes Declines, then TagExporter, which answers; Fails comes after it and is not asked.
  // That brings the count to 2.
  TarnelResult<Field> answered = to_arrow(session, "x", tag());
  ASSERT_TRUE(answered.ok());
  EXPECT_EQ(answered->extension_name(), "arrow.test_tag");
  EXPECT_EQ(g_calls, 2);  // the declining one twice, the failing one never

  ArrowSession failing;
  failing.register_exporter(ArrowExporterOf<Fails>::make());
  failing.register_exporter(ArrowExporterOf<TagExporter>::make());
  // The reverse order: the error from Fails is final, although TagExporter behind it would have
  // answered.
  EXPECT_EQ(to_arrow(failing, "x", tag()).error().to_string(), "Other error: exporter refused");
}

TEST(DTypeToArrow, Schemas) {
  const ArrowSession session = with_exporters();
  const DType s = strct({"a", "b"}, {i32(N), DType::list(DType::utf8(Y), Y)});
  TarnelResult<arrow::Schema> schema = to_arrow_schema(session, s);
  ASSERT_TRUE(schema.ok());
  EXPECT_EQ(*schema, arrow::Schema({f("a", DataType::int32(), false),
                                     f("b", DataType::list(f("item", DataType::utf8_view(), true)), true)}));
  // A schema has no place for the nullability of the top-level struct, so it is dropped without an
  // error.
  EXPECT_EQ(*to_arrow_schema(session, s.as_nullable()), *schema);
  EXPECT_TRUE(to_arrow_schema(session, strct({}, {}))->fields().empty());
  // Without a struct there are no field names to build a schema from, so other dtypes are refused.
  EXPECT_EQ(to_arrow_schema(session, i32(Y)).error().to_string(),
            "Other error: to_arrow_schema requires a top-level struct dtype, got i32?");
}

// A field type kept in serialized form that fails to decode.
struct Undecodable final : ViewedDType {
  // Decoding happens when the field's type is needed, so building the struct below succeeds and
  // the error surfaces during conversion.
  TarnelResult<DType> decode() const override { return TarnelError::serialization("damaged field type"); }
  void fmt_debug(DebugWriter& w) const override { w.unit("Undecodable"); }
};

TEST(DTypeToArrow, UndecodableFieldTypeFails) {
  std::vector<FieldDType> types;
  // The reference takes over the new object, so the test does not delete it.
  types.emplace_back(Ref<const ViewedDType>::adopt(new Undecodable()));
  const DType s = DType::struct_(StructFields(FieldNames({"a"}), std::move(types)), N);
  // Both entry points must pass the decode error on unchanged rather than replace it with a
  // conversion error.
  EXPECT_EQ(to_arrow_schema(with_exporters(), s).error().to_string(), "Serde error: damaged field type");
  EXPECT_EQ(to_arrow_data_type(with_exporters(), s).error().to_string(), "Serde error: damaged field type");
}

}  // namespace
}  // namespace tarnel
