/*
 * Tests how two types combine into a least supertype, how many bytes an element takes, and how
 * field paths and masks are stepped through. Supertypes are compared by display text, with "-" for
 * no result, first for the primitive types alone and then for whole types with nullability and
 * nesting. Stepping drops the first part of a path, and a mask steps by stepping the path it
 * holds.
 */
#include <gtest/gtest.h>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/dtype/field_path.hpp"
#include "tarnel/testing/dtypes.hpp"

namespace tarnel {
namespace {

using test::N;
using test::Y;
using test::prim;

DType dec(uint8_t p, int8_t s) { return DType::decimal(DecimalDType(p, s), N); }

// Covers all 121 ordered pairs, so symmetry is checked too. A float result holds the integer
// exactly: f16 has 11 significant bits, enough for u8, so u16 moves to f32 and u32 to f64, while
// u64 fits none of them. The loops index kAllPTypes, whose order must match the rows.
TEST(PTypeLeastSupertype, MatchesTheWholeRelation) {
  // Rows and columns in code order u8..f64; "-" is none.
  const char* table[11][11] = {
      {"u8", "u16", "u32", "u64", "i16", "i32", "i64", "-", "f16", "f32", "f64"},
      {"u16", "u16", "u32", "u64", "i32", "i32", "i64", "-", "f32", "f32", "f64"},
      {"u32", "u32", "u32", "u64", "i64", "i64", "i64", "-", "f64", "f64", "f64"},
      {"u64", "u64", "u64", "u64", "-", "-", "-", "-", "-", "-", "-"},
      {"i16", "i32", "i64", "-", "i8", "i16", "i32", "i64", "f16", "f32", "f64"},
      {"i32", "i32", "i64", "-", "i16", "i16", "i32", "i64", "f32", "f32", "f64"},
      {"i64", "i64", "i64", "-", "i32", "i32", "i32", "i64", "f64", "f64", "f64"},
      {"-", "-", "-", "-", "i64", "i64", "i64", "i64", "-", "-", "-"},
      {"f16", "f32", "f64", "-", "f16", "f32", "f64", "-", "f16", "f32", "f64"},
      {"f32", "f32", "f64", "-", "f32", "f32", "f64", "-", "f32", "f32", "f64"},
      {"f64", "f64", "f64", "-", "f64", "f64", "f64", "-", "f64", "f64", "f64"},
  };
  for (uint8_t i = 0; i < 11; ++i) {
    for (uint8_t j = 0; j < 11; ++j) {
      auto got = ptype_least_supertype(kAllPTypes[i], kAllPTypes[j]);
      std::string name = got ? std::string(ptype_name(*got)) : "-";
      EXPECT_EQ(name, table[i][j]) << ptype_name(kAllPTypes[i]) << " with " << ptype_name(kAllPTypes[j]);
    }
  }
}

// Nullability on either side carries into the result, and inside a list it stays on the element:
// u8 with i8? gives list(i16?). Null takes the other type and makes it nullable. An i32 has up to
// 10 digits, so with decimal(10,2) the result needs 10 + 2 = 12. Fixed-size lists of different
// lengths have no common type.
TEST(DTypeLeastSupertype, Cases) {
  struct Case {
    DType a, b;
    const char* expected;  // display form, or "-" for none
  };
  const Case cases[] = {
      {prim(PType::U32, Y), prim(PType::F32), "f64?"},
      {dec(10, 2), prim(PType::I32), "decimal(12,2)"},
      {prim(PType::U64), dec(10, 2), "decimal(21,2)"},
      {dec(10, 2), prim(PType::F32), "-"},
      {DType::null(), DType::utf8(N), "utf8?"},
      {DType::boolean(N), prim(PType::I32, Y), "i32?"},
      {DType::utf8(N), DType::binary(N), "-"},
      {DType::list(prim(PType::U8), N), DType::list(prim(PType::I8, Y), N), "list(i16?)"},
      {DType::fixed_size_list(prim(PType::U8), 2, N), DType::fixed_size_list(prim(PType::U8), 3, N), "-"},
      {DType::list(prim(PType::U8), N), DType::fixed_size_list(prim(PType::U8), 3, N), "-"},
      {DType::utf8(Y), DType::utf8(N), "utf8?"},
  };
  for (const auto& c : cases) {
    auto got = c.a.least_supertype(c.b);
    EXPECT_EQ(got ? got->to_string() : "-", c.expected) << c.a.to_string() << " with " << c.b.to_string();
  }
}

TEST(DTypeElementSize, Cases) {
  // The names are fixed to a and b, so callers must pass exactly two types; another count ends the
  // process in from_dtypes.
  auto fields = [](std::vector<DType> types) {
    return DType::struct_(StructFields::from_dtypes(FieldNames{"a", "b"}, std::move(types)), N);
  };
  // An i32 takes 4 bytes and precision 20 is stored in 128 bits, 16 bytes; the sum is 20, with no
  // padding between fields.
  EXPECT_EQ(fields({prim(PType::I32), dec(20, 0)}).element_size(), 20u);
  // One field without a fixed size leaves the whole struct without one.
  EXPECT_EQ(fields({prim(PType::I32), DType::utf8(N)}).element_size(), std::nullopt);
  EXPECT_EQ(DType::fixed_size_list(prim(PType::U16), 5, N).element_size(), 10u);
  EXPECT_EQ(DType::null().element_size(), 0u);
  EXPECT_EQ(DType::boolean(N).element_size(), 1u);
  EXPECT_EQ(DType::union_(N).element_size(), std::nullopt);
  // A size that overflows the machine word has no element size instead of stopping.
  DType huge = DType::fixed_size_list(DType::fixed_size_list(prim(PType::U64), 0xffffffffu, N), 0xffffffffu, N);
  // The inner list, 8 * (2^32 - 1) bytes, still fits 64 bits; multiplying by the outer length
  // gives nearly 2^67.
  EXPECT_EQ(huge.element_size(), std::nullopt);
}

// Builds paths of named steps; a step into list elements has to be written out with
// Field::element_type().
FieldPath path(std::initializer_list<const char*> names) {
  std::vector<Field> steps;
  for (const char* n : names) steps.emplace_back(FieldName(n));
  return FieldPath(std::move(steps));
}

// Two paths overlap when one is a prefix of the other, whichever side is longer, so the root
// overlaps "x". Siblings such as a.b and a.c share a parent but do not overlap.
TEST(FieldPaths, SteppingAndOverlap) {
  EXPECT_FALSE(FieldPath::root().step_into().has_value());
  EXPECT_EQ(*path({"a"}).step_into(), FieldPath::root());
  EXPECT_EQ(*path({"a", "b"}).step_into(), path({"b"}));

  EXPECT_TRUE(path({"a"}).overlaps(path({"a", "b"})));
  EXPECT_FALSE(path({"a", "b"}).overlaps(path({"a", "c"})));
  EXPECT_TRUE(FieldPath::root().overlaps(path({"x"})));
  EXPECT_FALSE(path({"a"}).overlaps(path({"b"})));
  FieldPath elem_a({Field::element_type(), Field(FieldName("a"))});
  EXPECT_TRUE(elem_a.overlaps(FieldPath({Field::element_type()})));

  EXPECT_TRUE(path({"a", "b"}).starts_with_field(FieldName("a")));
  EXPECT_FALSE(path({"a", "b"}).starts_with_field(FieldName("b")));
  // Asking about a step that is not a name breaks a precondition and ends the process, as does
  // asking the root, which has no first step; neither answers false.
  EXPECT_EXIT((void)path({"a"}).starts_with_field(Field::element_type()), ::testing::ExitedWithCode(101),
              "^assertion failed: matches!\\(field, Field::Name\\(_\\)\\)\n$");
  EXPECT_EXIT((void)FieldPath::root().starts_with_field(FieldName("a")), ::testing::ExitedWithCode(101),
              "^assertion failed: matches!\\(first, Some\\(Field::Name\\(_\\)\\)\\)\n$");
}

// A prefix mask used up by stepping becomes All, since everything below it is selected. An exact
// mask becomes the exact root, and a further step is an error because nothing lies below an exact
// match.
TEST(FieldMasks, SteppingInto) {
  EXPECT_EQ(*FieldMask(FieldMask::Prefix{path({"a"})}).step_into(), FieldMask(FieldMask::All{}));
  EXPECT_EQ(*FieldMask(FieldMask::Prefix{path({"a", "b"})}).step_into(), FieldMask(FieldMask::Prefix{path({"b"})}));
  EXPECT_EQ(*FieldMask(FieldMask::Exact{path({"a"})}).step_into(), FieldMask(FieldMask::Exact{FieldPath::root()}));
  EXPECT_EQ(FieldMask(FieldMask::Exact{FieldPath::root()}).step_into().error().to_string(),
            "Other error: Cannot step into exact root field path");
  EXPECT_EQ(*FieldMask(FieldMask::All{}).step_into(), FieldMask(FieldMask::All{}));

  // A root prefix has no first field, which is reported as a successful null pointer, so callers
  // must check the pointer as well as the result. The All mask gives an error instead.
  EXPECT_EQ(*FieldMask(FieldMask::Prefix{FieldPath::root()}).starting_field(), nullptr);
  EXPECT_EQ(**FieldMask(FieldMask::Exact{path({"a", "b"})}).starting_field(), Field(FieldName("a")));
  EXPECT_EQ(FieldMask(FieldMask::All{}).starting_field().error().to_string(),
            "Other error: Cannot get starting field from All mask");
  EXPECT_TRUE(FieldMask(FieldMask::Prefix{FieldPath::root()}).selects_all());
}

}  // namespace
}  // namespace tarnel
