/*
 * Pins down how logical types print, compare, hash and change nullability, and how accessors fail
 * on the wrong kind. Types are built through factories, nested inside each other and compared with
 * exact strings or with a second, separately built type. A small extension with a string as
 * metadata runs through most of the tests, because its name, metadata and storage type each have
 * to show up in text, equality and hash. Nullability belongs to each level of a nested type, and
 * an extension takes its own from its storage.
 */
#include <gtest/gtest.h>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/array/dtype/temporal/date.hpp"
#include "tarnel/utils/debug.hpp"
#include "tarnel/utils/hasher.hpp"
#include "tarnel/testing/dtypes.hpp"

namespace tarnel {
namespace {

using test::N;
using test::Y;
using test::i32;
using test::utf8;
using test::strct;

// A test extension whose metadata is a unit name.
struct UnitExt {
  using Metadata = std::string;
  static Id id() { return Id("test.unit"); }
  // Appends the bare metadata; the surrounding brackets come from the display code, so "ms" ends
  // up as test.unit[ms].
  static void fmt_metadata(const Metadata& m, std::string& out) { out += m; }
  // Has to cover what equality compares, so that types differing only in the unit can hash apart
  // while equal units feed the hasher the same input.
  static void hash_metadata(const Metadata& m, Hasher& h) { h.write_str(m); }
};

// Takes no nullability argument: to get a nullable extension, pass a nullable storage type.
DType unit_ext(DType storage, std::string unit) {
  return DType::extension(ExtDTypeOf<UnitExt>::make(std::move(storage), std::move(unit)));
}

// The question mark follows the level it belongs to: list(i32)? is a nullable list of non-null
// values, and utf8? inside the braces marks only that field. For an extension it appears within
// the parentheses, on the storage.
TEST(DTypeDisplay, Forms) {
  struct Case {
    DType dtype;
    const char* display;
  };
  const Case cases[] = {
      {DType::null(), "null"},
      {DType::boolean(Y), "bool?"},
      {DType::primitive(PType::F64, Y), "f64?"},
      {DType::decimal(DecimalDType(10, 2), Y), "decimal(10,2)?"},
      {DType::decimal(DecimalDType(5, -3), N), "decimal(5,-3)"},
      {DType::binary(Y), "binary?"},
      {DType::list(i32(), Y), "list(i32)?"},
      {DType::fixed_size_list(DType::primitive(PType::F32, N), 3, N), "fixed_size_list(f32)[3]"},
      {strct({"a", "b"}, {i32(), utf8(Y)}, Y), "{a=i32, b=utf8?}?"},
      {strct({}, {}), "{}"},
      {DType::union_(Y), "union()?"},
      {DType::variant(N), "variant"},
      {unit_ext(DType::primitive(PType::I64, N), ""), "test.unit(i64)"},
      {unit_ext(DType::primitive(PType::I64, Y), "ms"), "test.unit[ms](i64?)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.dtype.to_string(), c.display);
}

// Each nesting level indents by two more spaces, and a struct's question mark follows its closing
// brace. A struct without fields still breaks the line between its braces, unlike the compact form
// {}. The alternate format flag has to select this same form.
TEST(DTypeDisplay, PrettyStructs) {
  DType inner = strct({"c"}, {utf8()}, Y);
  DType outer = strct({"a", "b"}, {i32(), inner});
  EXPECT_EQ(outer.to_pretty_string(), "{\n  a=i32,\n  b={\n    c=utf8\n  }?\n}");
  EXPECT_EQ(strct({}, {}).to_pretty_string(), "{\n}");
  EXPECT_EQ(fmt::format("{:#}", outer), outer.to_pretty_string());
}

TEST(DTypeDebug, Forms) {
  EXPECT_EQ(to_debug_string(DType::null()), "Null");
  EXPECT_EQ(to_debug_string(DType::list(i32(), Y)), "List(Primitive(I32, NonNullable), Nullable)");
  EXPECT_EQ(to_debug_string(DType::decimal(DecimalDType(10, 2), N)),
            "Decimal(DecimalDType { precision: 10, scale: 2 }, NonNullable)");
  EXPECT_EQ(to_debug_string(DType::union_(Y)), "Union(Nullable)");
  // An extension's metadata sits inside its record, in the metadata's own debug form.
  EXPECT_EQ(to_debug_string(unit_ext(DType::primitive(PType::I64, N), "ms")),
            "Extension(ExtDType { id: Id(\"test.unit\"), metadata: \"ms\", storage_dtype: Primitive(I64, NonNullable) })");
  EXPECT_EQ(to_debug_string(*Date::dtype(TimeUnit::Days, N)),
            "Extension(ExtDType { id: Id(\"tarnel.date\"), metadata: Days, storage_dtype: Primitive(I32, NonNullable) })");
}

TEST(DTypeNullability, Rules) {
  EXPECT_EQ(DType::null().nullability(), Y);
  // The null type cannot be made non-nullable; the request returns it unchanged.
  EXPECT_EQ(DType::null().with_nullability(N), DType::null());
  // The union is nullable as soon as either side is: two non-nullable sides stay so, and a
  // nullable type is not narrowed by N.
  EXPECT_EQ(i32().union_nullability(N), i32());
  EXPECT_EQ(i32(Y).union_nullability(N), i32(Y));
  EXPECT_EQ(i32().union_nullability(Y), i32(Y));

  DType ext = unit_ext(DType::primitive(PType::I64, N), "s");
  EXPECT_EQ(ext.nullability(), N);
  DType same = ext.with_nullability(N);
  EXPECT_EQ(same.as_extension().get(), ext.as_extension().get());  // shared, not rebuilt
  // A real change has to reach the storage, so i64 becomes i64?, while the id and the unit s are
  // kept.
  DType nullable = ext.with_nullability(Y);
  EXPECT_EQ(nullable.nullability(), Y);
  EXPECT_EQ(nullable.to_string(), "test.unit[s](i64?)");
}

TEST(DTypeEquality, IgnoringNullability) {
  // Nullability is ignored at both levels, the list and its element. Size, field names, field
  // order and decimal scale still count, as the cases below show.
  EXPECT_TRUE(DType::list(i32(), N).eq_ignore_nullability(DType::list(i32(Y), Y)));
  EXPECT_FALSE(DType::list(i32(), N) == DType::list(i32(Y), Y));
  EXPECT_FALSE(DType::fixed_size_list(i32(), 3, N).eq_ignore_nullability(DType::fixed_size_list(i32(), 4, N)));
  EXPECT_FALSE(strct({"a", "b"}, {i32(), utf8()}).eq_ignore_nullability(strct({"b", "a"}, {utf8(), i32()})));
  // Here the struct and its field both differ in nullability, and the match still holds.
  EXPECT_TRUE(strct({"a"}, {i32(Y)}, Y).eq_ignore_nullability(strct({"a"}, {i32()})));
  EXPECT_FALSE(unit_ext(i32(), "s") == unit_ext(i32(), "ms"));
  EXPECT_TRUE(unit_ext(i32(), "s") == unit_ext(i32(), "s"));
  EXPECT_FALSE(DType::decimal(DecimalDType(10, 2), N).eq_ignore_nullability(DType::decimal(DecimalDType(10, 3), N)));
}

// Equal hashes are required for equal types, including ones built separately. The unequal cases
// show that nullability, field names and extension metadata take part in the hash; such inequality
// holds for these inputs and is no general guarantee.
TEST(DTypeHash, EqualTypesHashEqual) {
  EXPECT_EQ(strct({"a"}, {DType::list(i32(), Y)}).hash(), strct({"a"}, {DType::list(i32(), Y)}).hash());
  EXPECT_NE(i32().hash(), i32(Y).hash());
  EXPECT_NE(strct({"ab"}, {i32()}).hash(), strct({"a"}, {i32()}).hash());
  EXPECT_NE(unit_ext(i32(), "s").hash(), unit_ext(i32(), "ms").hash());
}

// Each call runs in a child process that must exit with code 101. The patterns are anchored at
// both ends, so extra output on standard error would fail the test too. Only the primitive
// accessor names the offending type.
TEST(DTypeAccessors, WrongKindStops) {
  EXPECT_EXIT((void)utf8().as_ptype(), ::testing::ExitedWithCode(101),
              "^Other error: DType utf8 is not a primitive type\n$");
  EXPECT_EXIT((void)utf8().as_struct_fields(), ::testing::ExitedWithCode(101),
              "^Other error: DType is not a Struct\n$");
  EXPECT_EXIT((void)utf8().as_extension(), ::testing::ExitedWithCode(101),
              "^Other error: DType is not an Extension\n$");
}

}  // namespace
}  // namespace tarnel
