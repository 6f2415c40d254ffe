/*
 * Checks the conversion of Arrow types, fields and schemas to and from the C schema struct, in
 * both directions. Trees exported here are imported again and compared, while trees built by a
 * simulated foreign producer are read, or damaged first and then refused with an exact message.
 * Ownership runs through all of it: an import consumes the struct it is given and leaves `release`
 * null, whether it succeeds or fails, and a counter shows that the producer's callback ran once.
 * Where no import takes an exported struct, the test has to call `release` itself.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "arrow/foreign_c.hpp"
#include "tarnel/array/arrow/c_schema.hpp"

namespace tarnel::arrow {
namespace {

using test::leaf;
using test::node;
using test::SchemaSpec;

// Nullable unless told otherwise, so tests that export such a field expect `ARROW_FLAG_NULLABLE`
// to be set.
Field f(std::string name, DataType t, bool nullable = true) { return Field(std::move(name), std::move(t), nullable); }

// Every kind of type, nested where it can be.
std::vector<Field> all_kinds() {
  // A map's child is a struct of a key and a value. The struct and the key are non-nullable here,
  // while the value may be null.
  const Field entries("entries",
                      DataType::struct_({f("key", DataType::utf8(), false), f("value", DataType::int64())}), false);
  // Limits and odd shapes are mixed in with the plain types: the widest decimals (38 and 76
  // digits), a negative scale, a struct without fields, a union without members, and union codes 0
  // and 7 that do not match the child positions. The list view's child is named "elem" and not
  // "item", so a reader that assumed the usual name would fail the comparison.
  return {
      f("null", DataType::null()),
      f("bool", DataType::boolean(), false),
      f("i8", DataType::int8()),
      f("u64", DataType::uint64()),
      f("f16", DataType::float16()),
      f("f64", DataType::float64()),
      f("d32", DataType::decimal(TypeId::Decimal32, 9, 2)),
      f("d64", DataType::decimal(TypeId::Decimal64, 18, 0)),
      f("d128", DataType::decimal128(38, -3)),
      f("d256", DataType::decimal256(76, 10)),
      f("bin", DataType::binary()),
      f("lbin", DataType::large_binary()),
      f("vbin", DataType::binary_view()),
      f("str", DataType::utf8()),
      f("lstr", DataType::large_utf8()),
      f("vstr", DataType::utf8_view()),
      f("fsb", DataType::fixed_size_binary(16)),
      f("date32", DataType::date32()),
      f("date64", DataType::date64()),
      f("t32", DataType::time32(TimeUnit::Second)),
      f("t64", DataType::time64(TimeUnit::Nanosecond)),
      f("ts", DataType::timestamp(TimeUnit::Microsecond)),
      f("tsz", DataType::timestamp(TimeUnit::Millisecond, "America/New_York")),
      f("dur", DataType::duration(TimeUnit::Millisecond)),
      f("ival", DataType::interval(IntervalUnit::DayTime)),
      f("list", DataType::list(f("item", DataType::int32(), false))),
      f("llist", DataType::large_list(f("item", DataType::utf8()))),
      f("lview", DataType::list_view(f("elem", DataType::float32()))),
      f("llview", DataType::large_list_view(f("item", DataType::boolean()))),
      f("fsl", DataType::fixed_size_list(f("item", DataType::float64()), 3)),
      f("struct", DataType::struct_({f("a", DataType::int16(), false), f("b", DataType::struct_({}))})),
      f("map", DataType::map(entries, true)),
      f("sparse", DataType::union_(UnionMode::Sparse, {f("a", DataType::int32()), f("b", DataType::utf8())}, {0, 7})),
      f("dense", DataType::union_(UnionMode::Dense, {}, {})),
      f("dict", DataType::dictionary(DataType::uint16(), DataType::utf8(), true)),
      f("ree", DataType::run_end_encoded(f("run_ends", DataType::int64(), false), f("values", DataType::float64()))),
      Field("meta", DataType::binary_view(), false,
            Metadata{{std::string(kExtensionNameKey), "arrow.uuid"}, {std::string(kExtensionMetadataKey), ""}}),
  };
}

// Equality covers name, type and nullability at every depth, and the metadata of the last field,
// so anything lost on either side shows up here. A new kind added to `all_kinds` is tested by this
// loop and by the schema test below.
TEST(ArrowSchemaC, FieldsRoundTrip) {
  for (const Field& field : all_kinds()) {
    ArrowSchema c;
    ASSERT_TRUE(export_field(field, &c).ok()) << field.to_string();
    TarnelResult<Field> back = import_field(&c);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    EXPECT_EQ(*back, field) << field.to_string() << " came back as " << back->to_string();
    // The import has taken the struct over, so the test must not release it again.
    EXPECT_EQ(c.release, nullptr);
  }
}

// A schema travels as a struct node: its fields become the children, and its own metadata sits on
// the root. The root's flags stay 0, because a schema has no nullability of its own.
TEST(ArrowSchemaC, SchemaRoundTripsWithMetadata) {
  const Schema schema(all_kinds(), Metadata{{"origin", "test"}, {"empty", ""}});
  ArrowSchema c;
  ASSERT_TRUE(export_schema(schema, &c).ok());
  EXPECT_STREQ(c.format, "+s");
  EXPECT_EQ(c.flags, 0);
  TarnelResult<Schema> back = import_schema(&c);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  EXPECT_EQ(*back, schema);
  EXPECT_EQ(back->fields().back().extension_name(), "arrow.uuid");
  // An empty value must stay distinct from a missing one: this field carries the key with "" as
  // its text, while the first field has no extension name and yields `nullopt`.
  EXPECT_EQ(back->fields().back().extension_metadata(), "");
  EXPECT_EQ(back->fields().front().extension_name(), std::nullopt);
}

TEST(ArrowSchemaC, ExportedFormatsAndFlags) {
  struct Case {
    DataType type;
    const char* format;
  };
  // Decimals name their bit width unless it is 128, so "d:38,2" has no third number but
  // "d:40,-3,256" does. A timestamp without a zone still keeps its colon, as in "tsn:". Union
  // codes are written in child order, 3 before 1, and not sorted. A dictionary type gives the
  // format of its index, "i" for Int32; its value type is found in the `dictionary` node.
  const Case cases[] = {
      {DataType::decimal128(38, 2), "d:38,2"},
      {DataType::decimal256(40, -3), "d:40,-3,256"},
      {DataType::decimal(TypeId::Decimal32, 9, 1), "d:9,1,32"},
      {DataType::timestamp(TimeUnit::Microsecond, "UTC"), "tsu:UTC"},
      {DataType::timestamp(TimeUnit::Nanosecond), "tsn:"},
      {DataType::time64(TimeUnit::Microsecond), "ttu"},
      {DataType::duration(TimeUnit::Second), "tDs"},
      {DataType::interval(IntervalUnit::YearMonth), "tiM"},
      {DataType::fixed_size_binary(4), "w:4"},
      {DataType::fixed_size_list(f("item", DataType::int8()), 5), "+w:5"},
      {DataType::union_(UnionMode::Dense, {f("a", DataType::int8()), f("b", DataType::int8())}, {3, 1}), "+ud:3,1"},
      {DataType::utf8_view(), "vu"},
      {DataType::large_list_view(f("item", DataType::int8())), "+vL"},
      {DataType::dictionary(DataType::int32(), DataType::utf8(), false), "i"},
  };
  for (const auto& c : cases) {
    ArrowSchema s;
    ASSERT_TRUE(export_field(f("x", c.type), &s).ok());
    EXPECT_STREQ(s.format, c.format);
    // Compared as a whole and not bit by bit, so a stray flag fails too; the unordered dictionary,
    // for instance, must not set the ordered bit.
    EXPECT_EQ(s.flags, ARROW_FLAG_NULLABLE);
    s.release(&s);
  }
  // The reverse of the flags above: a non-nullable field with an ordered dictionary sets the
  // ordered bit alone. The values' format "u" is read from the separate `dictionary` node.
  ArrowSchema s;
  ASSERT_TRUE(export_field(f("d", DataType::dictionary(DataType::int8(), DataType::utf8(), true), false), &s).ok());
  EXPECT_EQ(s.flags, ARROW_FLAG_DICTIONARY_ORDERED);
  ASSERT_NE(s.dictionary, nullptr);
  EXPECT_STREQ(s.dictionary->format, "u");
  s.release(&s);
}

// A producer's formats, each read from a one-node tree.
TEST(ArrowSchemaC, ParsesForeignFormats) {
  struct Case {
    const char* format;
    const char* type;  // display, or the error message
  };
  // Some refusals depend on fine differences. "tsu" lacks the colon and is an unknown type, while
  // "tsx:" has the right shape and fails on its unit. The sign in "d:+5,1" is not accepted,
  // although 5 alone would be in range. "w:99999999999" is a number but does not fit 32 bits. In
  // the last row, a control byte and a byte that is not valid UTF-8 are each escaped in the
  // message, so that the error text stays printable.
  const Case cases[] = {
      {"n", "Null"},
      {"e", "Float16"},
      {"vz", "BinaryView"},
      {"d:5,2", "Decimal128(5, 2)"},
      {"d:5,-2,64", "Decimal64(5, -2)"},
      {"w:0", "FixedSizeBinary(0)"},
      {"tss:", "Timestamp(Second)"},
      {"tsm:+01:00", "Timestamp(Millisecond, \"+01:00\")"},
      {"tdm", "Date64"},
      {"tin", "Interval(MonthDayNano)"},
      {"", "Arrow error: Invalid format string \"\": unknown type"},
      {"q", "Arrow error: Invalid format string \"q\": unknown type"},
      {"ii", "Arrow error: Invalid format string \"ii\": unknown type"},
      {"d:", "Arrow error: Invalid format string \"d:\": a decimal takes precision, scale and an optional bit width"},
      {"d:0,0", "Arrow error: Invalid format string \"d:0,0\": Decimal128 precision must lie in 1..38"},
      {"d:39,0,128", "Arrow error: Invalid format string \"d:39,0,128\": Decimal128 precision must lie in 1..38"},
      {"d:10,2,100", "Arrow error: Invalid format string \"d:10,2,100\": decimal bit width must be 32, 64, 128 or 256"},
      {"d:10,x", "Arrow error: Invalid format string \"d:10,x\": decimal scale must be a 32-bit integer"},
      {"d:+5,1", "Arrow error: Invalid format string \"d:+5,1\": Decimal128 precision must lie in 1..38"},
      {"w:-1", "Arrow error: Invalid format string \"w:-1\": fixed-size binary width must be a non-negative 32-bit integer"},
      {"w:99999999999", "Arrow error: Invalid format string \"w:99999999999\": fixed-size binary width must be a non-negative 32-bit integer"},
      {"tsx:", "Arrow error: Invalid format string \"tsx:\": unknown time unit"},
      {"tsu", "Arrow error: Invalid format string \"tsu\": unknown type"},
      {"ttx", "Arrow error: Invalid format string \"ttx\": unknown time unit"},
      {"tDq", "Arrow error: Invalid format string \"tDq\": unknown time unit"},
      {"\x01\xff", "Arrow error: Invalid format string \"\\u{1}\\xff\": unknown type"},
  };
  for (const auto& c : cases) {
    test::ReleaseCount released = test::release_count();
    ArrowSchema s = test::foreign_schema(leaf(c.format, "x"), released);
    TarnelResult<Field> r = import_field(&s);
    // Success and failure are folded into one string, so a format that is wrongly accepted shows
    // the type it was read as instead of only a failed check.
    const std::string got = r.ok() ? r->data_type().to_string() : r.error().to_string();
    EXPECT_EQ(got, c.type) << "format " << c.format;
    // The tree is released once even when its format is refused: a failed import still consumes
    // its input, and the caller has nothing left to free.
    EXPECT_EQ(*released, 1) << "format " << c.format;
    EXPECT_EQ(s.release, nullptr);
  }
}

TEST(ArrowSchemaC, ReadsForeignNamesFlagsAndMetadata) {
  test::ReleaseCount released = test::release_count();
  SchemaSpec list = node("+l", {leaf("i", "element", false)}, "xs");
  // Metadata is stored with explicit lengths, unlike names and formats, so the two-byte value that
  // starts with a NUL must arrive whole.
  list.metadata = test::metadata_blob({{"a", "1"}, {"b", std::string("\0x", 2)}});
  SchemaSpec dict = leaf("c", "d");
  dict.flags = ARROW_FLAG_NULLABLE | ARROW_FLAG_DICTIONARY_ORDERED;
  dict.dictionary = std::make_shared<SchemaSpec>(leaf("vu"));
  SchemaSpec map = node("+m", {node("+s", {leaf("u", "key", false), leaf("l", "value")}, "entries")}, "m");
  // This assignment replaces the flags instead of adding to them, so the nullable bit is off; the
  // test later expects the map field to be non-nullable.
  map.flags = ARROW_FLAG_MAP_KEYS_SORTED;
  // The three specs are copied into the root here, so their flags, metadata and dictionary have to
  // be set before this line.
  SchemaSpec root = node("+s", {list, dict, map});
  root.children.push_back(leaf("g"));
  root.children.back().name = "";
  ArrowSchema s = test::foreign_schema(root, released);
  // A producer may leave a name out entirely.
  s.children[3]->name = nullptr;

  TarnelResult<Schema> r = import_schema(&s);
  ASSERT_TRUE(r.ok()) << r.error().to_string();
  // The producer's tree is already gone at this point, so everything checked below must have been
  // copied out of it during the import.
  EXPECT_EQ(*released, 1);
  const auto& fields = r->fields();
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0].to_string(), "xs: List(element: Int32)?");
  EXPECT_EQ(fields[0].metadata(), (Metadata{{"a", "1"}, {"b", std::string("\0x", 2)}}));
  EXPECT_EQ(fields[1].data_type(), DataType::dictionary(DataType::int8(), DataType::utf8_view(), true));
  EXPECT_FALSE(fields[2].nullable());
  EXPECT_TRUE(fields[2].data_type().keys_sorted());
  // The null name set above reads as an empty one.
  EXPECT_EQ(fields[3].name(), "");
}

// Trees that a broken or hostile producer could hand over. Each is refused
// with an error and released exactly once.
TEST(ArrowSchemaC, RefusesMalformedTrees) {
  // Damage comes in two ways: `spec` describes a tree that is well formed in memory but wrong in
  // meaning, and `corrupt`, where given, then alters the finished C struct, for null pointers and
  // false counts.
  struct Case {
    const char* what;
    std::function<void(ArrowSchema&)> corrupt;
    SchemaSpec spec;
    const char* error;
  };
  auto list_of_int = [] { return node("+l", {leaf("i")}); };
  auto deep = [] {
    SchemaSpec s = leaf("i");
    // Wraps the integer in 70 lists, which is 71 levels and well past the limit of 64.
    for (int i = 0; i < 70; ++i) s = node("+l", {s});
    return s;
  };
  SchemaSpec bad_dict = leaf("f");
  bad_dict.dictionary = std::make_shared<SchemaSpec>(leaf("u"));
  SchemaSpec bad_meta = leaf("i");
  // Four 0xff bytes are -1 as a signed 32-bit integer, and they stand where the entry count is
  // read.
  bad_meta.metadata = std::string("\xff\xff\xff\xff", 4);
  SchemaSpec bad_key = leaf("i");
  bad_key.metadata = test::metadata_blob({{"k", "v"}});
  // Bytes 0 to 3 hold the entry count and bytes 4 to 7 the length of the first key. Overwriting
  // the latter with fe ff ff ff makes it -2 in little-endian order, while the count stays valid,
  // so the reader gets past it before failing.
  bad_key.metadata->replace(4, 4, std::string("\xfe\xff\xff\xff", 4));

  // The count of 2^40 must be refused on its own, since walking the child array that far would
  // leave it after the first entry. The cycle has no end to find, so the depth limit is what stops
  // it, with the same message as the tree that is really too deep. For unions the expected child
  // count comes from the codes: "+us:1,2" lists two and so needs two children.
  const Case cases[] = {
      {"no format", [](ArrowSchema& s) { s.format = nullptr; }, leaf("i"), "Arrow error: ArrowSchema node has no format string"},
      {"negative children", [](ArrowSchema& s) { s.n_children = -1; }, list_of_int(),
       "Arrow error: ArrowSchema node \"+l\" has an invalid child count -1"},
      {"absurd children", [](ArrowSchema& s) { s.n_children = int64_t{1} << 40; }, list_of_int(),
       "Arrow error: ArrowSchema node \"+l\" has an invalid child count 1099511627776"},
      {"children array missing", [](ArrowSchema& s) { s.children = nullptr; }, list_of_int(),
       "Arrow error: ArrowSchema node \"+l\" has 1 children but no child array"},
      {"child missing", [](ArrowSchema& s) { s.children[0] = nullptr; }, list_of_int(),
       "Arrow error: ArrowSchema node \"+l\" has a null child 0"},
      {"child released", [](ArrowSchema& s) { s.children[0]->release = nullptr; }, list_of_int(),
       "Arrow error: ArrowSchema node was already released"},
      {"list without element", nullptr, node("+l", {}), "Arrow error: ArrowSchema node \"+l\" has 0 children, expected 1"},
      {"leaf with children", nullptr, node("i", {leaf("i")}), "Arrow error: ArrowSchema node \"i\" has 1 children, expected 0"},
      {"union codes and children disagree", nullptr, node("+us:1,2", {leaf("i")}),
       "Arrow error: ArrowSchema node \"+us:1,2\" has 1 children, expected 2"},
      {"duplicate union codes", nullptr, node("+us:1,1", {leaf("i"), leaf("i")}),
       "Arrow error: Invalid format string \"+us:1,1\": union type codes must be distinct"},
      {"map of a non-struct", nullptr, node("+m", {leaf("i")}),
       "Arrow error: ArrowSchema map entries must be a struct of a key and a value"},
      {"float run ends", nullptr, node("+r", {leaf("f"), leaf("i")}),
       "Arrow error: ArrowSchema run ends must be Int16, Int32 or Int64, got Float32"},
      {"float dictionary index", nullptr, bad_dict,
       "Arrow error: ArrowSchema dictionary index type must be an integer type, got Float32"},
      {"negative metadata count", nullptr, bad_meta, "Arrow error: Invalid metadata: entry count -1"},
      {"negative metadata key length", nullptr, bad_key, "Arrow error: Invalid metadata: key length -2"},
      {"nested too deep", nullptr, deep(), "Arrow error: ArrowSchema nested deeper than 64 levels"},
      {"cycle", [](ArrowSchema& s) { s.children[0] = &s; }, list_of_int(),
       "Arrow error: ArrowSchema nested deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    test::ReleaseCount released = test::release_count();
    ArrowSchema s = test::foreign_schema(c.spec, released);
    // Rows without a `corrupt` step hold an empty function, and calling one would throw.
    if (c.corrupt) c.corrupt(s);
    TarnelResult<Field> r = import_field(&s);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().to_string(), c.error) << c.what;
    EXPECT_EQ(*released, 1) << c.what;
  }
}

// A null pointer and a struct already marked as released give the import nothing to own, so it
// must report an error without calling any callback.
TEST(ArrowSchemaC, RefusesWhatCannotBeTakenOver) {
  EXPECT_EQ(import_field(nullptr).error().to_string(), "Arrow error: ArrowSchema pointer is null");
  test::ReleaseCount released = test::release_count();
  ArrowSchema s = test::foreign_schema(leaf("i"), released);
  // Kept aside because a null `release` is how the C interface marks a released struct. Putting it
  // back lets the test free the tree, and the count of 1 then proves that the refused import did
  // not.
  auto release = s.release;
  s.release = nullptr;
  EXPECT_EQ(import_field(&s).error().to_string(), "Arrow error: ArrowSchema was already released");
  s.release = release;  // still ours to free
  s.release(&s);
  EXPECT_EQ(*released, 1);

  // "i" is a valid field, but a schema needs a struct at its root to supply the list of fields.
  ArrowSchema i = test::foreign_schema(leaf("i"), nullptr);
  EXPECT_EQ(import_schema(&i).error().to_string(), "Arrow error: Arrow schema root must be a struct, got Int32");
}

// C strings end at the first NUL, so "a\0b" would reach a consumer as "a"; the export fails
// instead of shortening it. The explicit lengths given to `std::string` matter for the same
// reason: without them the literals would be cut before the test began.
TEST(ArrowSchemaC, ExportRefusesTextsThatCStringsCannotCarry) {
  ArrowSchema s;
  TarnelResult<void> r = export_field(f(std::string("a\0b", 3), DataType::int8()), &s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "Arrow error: Cannot export field name \"a\\0b\" with a NUL byte");

  // Deep in a tree: the part already built is released (ASan checks).
  const Schema schema({f("ok", DataType::int8()),
                       f("s", DataType::struct_({f("tz", DataType::timestamp(TimeUnit::Second, std::string("U\0", 2)))}))});
  // `s` is used again without a release in between, since a failed export hands the caller nothing
  // to free.
  r = export_schema(schema, &s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "Arrow error: Cannot export time zone \"U\\0\" with a NUL byte");
}

TEST(ArrowSchemaC, ConsumerMayMoveChildrenOut) {
  const Schema schema({f("a", DataType::list(f("item", DataType::utf8()))), f("b", DataType::int8())});
  ArrowSchema root;
  ASSERT_TRUE(export_schema(schema, &root).ok());
  // Moving a child out takes three steps in this order: copy the struct, clear `release` in the
  // original, then release the root. If the original kept its callback, releasing the root would
  // also free the child, and `moved` would point to freed memory.
  ArrowSchema moved = *root.children[0];
  root.children[0]->release = nullptr;
  root.release(&root);
  EXPECT_EQ(root.release, nullptr);
  // The moved child lives on with its own child, and is released on its own.
  EXPECT_STREQ(moved.children[0]->format, "u");
  // The import ends the life of the moved child, so the test does not release it by hand.
  TarnelResult<Field> back = import_field(&moved);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, schema.fields()[0]);
}

}  // namespace
}  // namespace tarnel::arrow
