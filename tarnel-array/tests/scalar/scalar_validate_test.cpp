// Validation of values against their types, and the constructors built on it.

#include <gtest/gtest.h>

#include "scalar_test_util.hpp"

namespace tarnel {
namespace {

using namespace scalar_test;

// Checks which values a type accepts, and how the scalar constructors behave on either side of
// that line. The rule table runs each type and value pair through both Scalar::validate and
// Scalar::try_new and expects the same text from both. Later tests cover the convenience
// constructors with good input, then with bad input, where they end the process with exit code
// 101, and then the try_ forms, which return an error instead. The last test looks at what copies
// share.
struct ValidateCase {
  const char* name;
  DType dtype;
  // Empty means null; whether that is accepted depends on the type's nullability.
  std::optional<ScalarValue> value;
  std::string expected;  // "ok" or the error's display
};

TEST(ScalarValidate, RuleTable) {
  // Non-nullable list of exactly three non-nullable i32, shared by the rows on element count and
  // element type.
  const DType fsl3 = DType::fixed_size_list(i32(), 3, N);
  // An extension is nullable when its storage is, yet a refusal names the extension. A failing
  // list element is reported with its index and the inner error's full display, hence "Other
  // error:" twice, while a failing struct field passes its error through unchanged. Precision
  // counts the digits of the unscaled number: with precision 3, 999 fits and 1000 does not,
  // whatever the scale. A U64 is taken as f16 bits only up to 65535, so 70000 is refused. A null
  // inside a variant must have the Null type.
  const ValidateCase cases[] = {
      {"null into non-nullable", i32(), std::nullopt,
       "Other error: non-nullable dtype i32 cannot hold a null value"},
      {"null into nullable", i32(Y), std::nullopt, "ok"},
      {"null into Null", DType::null(), std::nullopt, "ok"},
      {"value into Null", DType::null(), ScalarValue::boolean(true),
       "Other error: null dtype cannot hold a non-null value true"},
      {"null through nullable extension storage", even_ext(i64(Y)), std::nullopt, "ok"},
      {"null through non-nullable extension storage names the extension", even_ext(), std::nullopt,
       "Other error: non-nullable dtype test.even(i64) cannot hold a null value"},
      {"bool", DType::boolean(N), pv(int32_t{1}), "Other error: bool dtype expected Bool value, got 1i32"},
      {"f16 takes F16", prim(PType::F16), pv(f16::one()), "ok"},
      {"f16 takes a U64 bit pattern", prim(PType::F16), pv(uint64_t{0x3C00}), "ok"},
      {"f16 refuses a U64 wider than 16 bits", prim(PType::F16), pv(uint64_t{70000}),
       "Other error: Cannot coerce U64 value to f16: value out of range"},
      {"i64 refuses U32", i64(), pv(uint32_t{5}), "Other error: primitive dtype i64 is not compatible with value 5u32"},
      {"primitive refuses utf8", i64(), text("x"), "Other error: primitive dtype i64 expected Primitive value, got \"x\""},
      {"decimal fits", DType::decimal(DecimalDType(3, 1), N), ScalarValue::decimal(int64_t{999}), "ok"},
      {"decimal too wide", DType::decimal(DecimalDType(3, 1), N), ScalarValue::decimal(int64_t{1000}),
       "Other error: decimal value decimal64(1000) does not fit in precision of decimal(3,1)"},
      {"decimal refuses bool", DType::decimal(DecimalDType(3, 1), N), ScalarValue::boolean(false),
       "Other error: decimal dtype expected Decimal value, got false"},
      {"utf8", utf8(), bytes({1}), "Other error: utf8 dtype expected Utf8 value, got 01"},
      {"binary", DType::binary(N), text("hi"), "Other error: binary dtype expected Binary value, got \"hi\""},
      {"list refuses non-tuple", DType::list(i32(), N), pv(int32_t{1}),
       "Other error: list dtype expected Tuple value, got 1i32"},
      {"list element failure names its index", DType::list(i32(), N),
       tuple({pv(int32_t{1}), pv(int32_t{2}), std::nullopt}),
       "Other error: list element at index 2: Other error: non-nullable dtype i32 cannot hold a null value"},
      {"nested list elements", DType::list(DType::list(i32(Y), N), N), tuple({tuple({std::nullopt, pv(int32_t{1})})}),
       "ok"},
      {"fixed-size list count", fsl3, tuple({pv(int32_t{1}), pv(int32_t{2})}),
       "Other error: fixed-size list dtype expected 3 elements, got 2"},
      {"fixed-size list element", fsl3, tuple({pv(int32_t{1}), pv(int32_t{2}), pv(int64_t{3})}),
       "Other error: fixed-size list element at index 2: Other error: primitive dtype i32 is not compatible with "
       "value 3i64"},
      {"struct field count", strct({"a", "b"}, {i32(), utf8()}), tuple({pv(int32_t{1})}),
       "Other error: struct dtype expected 2 fields, got 1"},
      {"struct field failure is the field's own", strct({"a", "b"}, {i32(), utf8()}), tuple({pv(int32_t{1}), std::nullopt}),
       "Other error: non-nullable dtype utf8 cannot hold a null value"},
      {"struct", strct({"a", "b"}, {i32(), utf8(Y)}), tuple({pv(int32_t{1}), std::nullopt}), "ok"},
      {"variant holding a Null-typed null", DType::variant(N), ScalarValue::variant(Scalar()), "ok"},
      {"variant holding a typed null", DType::variant(N), ScalarValue::variant(Scalar::null(i32(Y))),
       "Other error: variant nulls must use a nested null scalar, got i32?"},
      {"variant nested value is checked", DType::variant(N), ScalarValue::variant(Scalar::from_i32(4)), "ok"},
      {"null non-nullable variant", DType::variant(N), std::nullopt,
       "Other error: non-nullable dtype variant cannot hold a null value"},
      {"null nullable variant", DType::variant(Y), std::nullopt, "ok"},
      {"extension's own check", even_ext(), pv(int64_t{3}), "Other error: 3i64 is odd"},
      {"extension storage is checked too", plain_ext(i64()), pv(int32_t{4}),
       "Other error: primitive dtype i64 is not compatible with value 4i32"},
      {"extension accepts", even_ext(), pv(int64_t{4}), "ok"},
      {"union has no values", DType::union_(Y), ScalarValue::boolean(true),
       "Other error: union dtype cannot hold a non-null value true"},
      {"null union", DType::union_(Y), std::nullopt, "ok"},
  };
  for (const auto& c : cases) {
    // validate and try_new must agree to the letter, so a value that passes the check can also be
    // built, and a refused one gives the same reason.
    EXPECT_EQ(err(Scalar::validate(c.dtype, c.value)), c.expected) << c.name;
    EXPECT_EQ(err(Scalar::try_new(c.dtype, c.value)), c.expected) << c.name;
  }
}

// A half float may arrive as its bit pattern in a U64. try_new turns it into a real F16 value,
// since otherwise two scalars of one type could hold the same number in different forms and
// compare unequal.
TEST(ScalarValidate, F16BitPatternsAreStoredAsF16) {
  // One type, one representation: the two scalars compare and print alike.
  const Scalar from_bits = ok(Scalar::try_new(prim(PType::F16), pv(uint64_t{0x3C00})));
  EXPECT_EQ(from_bits.value()->as_primitive().ptype(), PType::F16);
  EXPECT_EQ(from_bits, Scalar::from_f16(f16::one()));
  // Compared in both directions, because the order of the operands must not matter.
  EXPECT_EQ(from_bits.partial_cmp(Scalar::from_f16(f16::one())), std::partial_ordering::equivalent);
  EXPECT_EQ(Scalar::from_f16(f16::one()).partial_cmp(from_bits), std::partial_ordering::equivalent);
  // The conversion also reaches values nested in a list: 0x4000 is 2.0 as a half float.
  const Scalar in_list = ok(Scalar::try_new(DType::list(prim(PType::F16), N), tuple({pv(uint64_t{0x4000})})));
  EXPECT_EQ(in_list.to_string(), "[2f16]");
}

TEST(ScalarConstruct, Conveniences) {
  EXPECT_EQ(Scalar::boolean(true, Y).dtype(), DType::boolean(Y));
  EXPECT_EQ(Scalar::primitive(int8_t{-3}, Y).dtype(), prim(PType::I8, Y));
  // The display shows the unscaled number: 123 with scale 2 stands for 1.23.
  EXPECT_EQ(Scalar::decimal(DecimalValue(int16_t{123}), DecimalDType(5, 2), N).to_string(),
            "decimal16(123, precision=5, scale=2)");
  EXPECT_EQ(Scalar::from_i32(7).dtype(), i32());
  EXPECT_EQ(Scalar::from_i32(7).value()->as_primitive(), PValue(int32_t{7}));
  EXPECT_EQ(Scalar::from_str("héllo").value()->as_utf8().as_str(), "héllo");
  // The Null type holds null without being marked nullable.
  EXPECT_TRUE(Scalar::null(DType::null()).is_null());
  EXPECT_EQ(Scalar::null(even_ext(i64(Y))).dtype(), even_ext(i64(Y)));

  // The storage scalar must have the extension's storage type, i64 here, and pass its check; 6 is
  // even, so it does.
  const Scalar ext = Scalar::extension(even_ext().as_extension(), Scalar::from_i64(6));
  EXPECT_EQ(ext.dtype(), even_ext());
  // The text comes from EvenExt::fmt_value, not from the plain i64 display.
  EXPECT_EQ(ext.to_string(), "even(6)");

  const Scalar v = Scalar::variant(Scalar::from_str("x"));
  // The variant itself is non-nullable, whatever it wraps.
  EXPECT_EQ(v.dtype(), DType::variant(N));
  EXPECT_EQ(v.to_string(), "variant(\"x\")");
}

TEST(ScalarConstruct, Lists) {
  // With no children to look at, the element type can come only from the argument.
  const Scalar empty = Scalar::list(i32(), {}, N);
  EXPECT_EQ(empty.dtype(), DType::list(i32(), N));
  EXPECT_TRUE(empty.value()->as_tuple().empty());

  // The size of a fixed-size list is taken from the number of children, here 2. The first Y makes
  // the elements nullable and the later one the list itself.
  const Scalar fsl =
      Scalar::create_list(i32(Y), {Scalar::null(i32(Y)), Scalar::primitive(int32_t{2}, Y)}, Y, ListKind::FixedSizeList);
  EXPECT_EQ(fsl.dtype(), DType::fixed_size_list(i32(Y), 2, Y));
  EXPECT_EQ(fsl.to_string(), "fixed_size<2>[null, 2i32]");
}

TEST(ScalarConstruct, Structs) {
  const DType dtype = strct({"a", "b"}, {i32(), utf8(Y)});
  const Scalar s = Scalar::struct_(dtype, {Scalar::from_i32(1), Scalar::null(utf8(Y))});
  EXPECT_EQ(s.to_string(), "{a: 1i32, b: null}");
  // For valid children the unchecked form gives an equal scalar.
  const Scalar unchecked = Scalar::struct_unchecked(dtype, {Scalar::from_i32(1), Scalar::null(utf8(Y))});
  EXPECT_EQ(unchecked, s);
  // An empty optional becomes a typed null, so the type passed in has to be nullable in that case.
  const Scalar b = Scalar::from_optional_bool(DType::boolean(Y), std::nullopt);
  EXPECT_TRUE(b.is_null());
  EXPECT_EQ(Scalar::from_optional_bool(DType::boolean(N), true), Scalar::from_bool(true));
}

// EXPECT_EXIT runs each statement in a child process and matches its stderr against a regular
// expression, so parentheses and question marks in the messages are escaped. Patterns with ^ and $
// pin the whole output; the others look for a part of it.
TEST(ScalarConstructDeath, ProgrammingErrorsStop) {
  EXPECT_EXIT(Scalar::null(i32()), ::testing::ExitedWithCode(101),
              "^Assertion failed error: Cannot create null scalar with non-nullable dtype i32\n$");
  EXPECT_EXIT(Scalar::null(even_ext()), ::testing::ExitedWithCode(101),
              "Cannot create null scalar with non-nullable dtype test.even\\(i64\\)");
  // Nullability counts when a child's type is compared with the element type: i32? is refused in a
  // list of i32.
  EXPECT_EXIT(Scalar::list(i32(), {Scalar::null(i32(Y))}, N), ::testing::ExitedWithCode(101),
              "^Other error: tried to create list of i32 with values of type i32\\?\n$");
  // The storage type matches here, so the failure comes from the extension's own evenness check.
  EXPECT_EXIT(Scalar::extension(even_ext().as_extension(), Scalar::from_i64(3)), ::testing::ExitedWithCode(101),
              "^unable to construct an extension `Scalar`:\n  Other error: 3i64 is odd\n$");
  // 4 would pass the evenness check, but the storage type is compared first: left is the type the
  // extension wants, right the one it was given.
  EXPECT_EXIT(Scalar::extension(even_ext().as_extension(), Scalar::from_i32(4)), ::testing::ExitedWithCode(101),
              "^assertion `left == right` failed\n  left: Primitive\\(I64, NonNullable\\)\n right: "
              "Primitive\\(I32, NonNullable\\)\n$");
  EXPECT_EXIT(Scalar::decimal(DecimalValue(int16_t{1000}), DecimalDType(3, 0), N), ::testing::ExitedWithCode(101),
              "^unable to construct a decimal `Scalar`:\n  Other error: decimal value decimal16\\(1000\\) does not "
              "fit in precision of decimal\\(3,0\\)\n$");
  // A null inside a variant has to be Null-typed, so a null of type i32? stops the process.
  EXPECT_EXIT(Scalar::variant(Scalar::null(i32(Y))), ::testing::ExitedWithCode(101),
              "^unable to construct a variant `Scalar`:\n");
  const DType dtype = strct({"a"}, {i32()});
  EXPECT_EXIT(Scalar::struct_(i32(), {}), ::testing::ExitedWithCode(101), "Expected struct dtype, found i32");
  // One declared field and no children: the counts must match before a field can be paired with
  // its value.
  EXPECT_EXIT(Scalar::struct_(dtype, {}), ::testing::ExitedWithCode(101),
              "Struct has 1 fields but 0 children were provided");
  // The count is right but the type is not; an i64 is not narrowed to i32, even though 1 would
  // fit.
  EXPECT_EXIT(Scalar::struct_(dtype, {Scalar::from_i64(1)}), ::testing::ExitedWithCode(101),
              "Field 0 expected dtype i32 but got i64");
  // The byte 0xff occurs nowhere in valid UTF-8.
  EXPECT_EXIT(Scalar::from_str("\xff"), ::testing::ExitedWithCode(101), "^unable to construct a `Scalar`:\n");
}

// The twins for values from a file or a query refuse what the conveniences
// stop on, with the same reasons.
TEST(ScalarConstruct, TryTwinsReturnErrorsWhereTheConveniencesStop) {
  struct Case {
    const char* name;
    // Filled while the table is built, so each try_ call has already returned before the loop
    // starts. A stop in one of them would end the test program, not just fail a row.
    TarnelResult<Scalar> result;
    std::string expected;  // the scalar's display, or the error's
  };
  // The precision limit applies to the magnitude, so -1000 fails with precision 3 just as 1000
  // does. An extension over another storage type gets a readable error here, where
  // Scalar::extension stops on an assertion.
  const Case cases[] = {
      {"decimal within the precision", Scalar::try_decimal(DecimalValue(int16_t{999}), DecimalDType(3, 0), N),
       "decimal16(999, precision=3, scale=0)"},
      {"decimal past the precision", Scalar::try_decimal(DecimalValue(int16_t{1000}), DecimalDType(3, 0), N),
       "Other error: decimal value decimal16(1000) does not fit in precision of decimal(3,0)"},
      {"negative decimal past the precision", Scalar::try_decimal(DecimalValue(int16_t{-1000}), DecimalDType(3, 0), Y),
       "Other error: decimal value decimal16(-1000) does not fit in precision of decimal(3,0)"},
      {"extension value accepted", Scalar::try_extension(even_ext().as_extension(), Scalar::from_i64(6)), "even(6)"},
      {"extension value refused", Scalar::try_extension(even_ext().as_extension(), Scalar::from_i64(3)),
       "Other error: 3i64 is odd"},
      {"extension of another storage type", Scalar::try_extension(even_ext().as_extension(), Scalar::from_i32(4)),
       "Other error: extension test.even stores i64, not i32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result.ok() ? c.result->to_string() : c.result.error().to_string(), c.expected);
  }
}

TEST(ScalarCopy, SharesBuffersAndDeepCopiesNestedValues) {
  const Scalar s = Scalar::from_str("shared text");
  const Scalar copy = s;
  // Equal data pointers show that the copy refers to the same bytes instead of duplicating the
  // text.
  EXPECT_EQ(copy.value()->as_utf8().as_str().data(), s.value()->as_utf8().as_str().data());

  Scalar v = Scalar::variant(Scalar::from_str("inner"));
  const Scalar v_copy = v;
  // A nested scalar lives at its own address in each copy, while the values stay equal. That
  // separation lets v be reassigned below without changing v_copy.
  EXPECT_NE(&v_copy.value()->as_variant(), &v.value()->as_variant());
  EXPECT_EQ(v_copy, v);
  v = Scalar::from_i32(1);  // the copy keeps its own nested scalar
  EXPECT_EQ(v_copy.to_string(), "variant(\"inner\")");

  // v holds the i32 assigned above, so this is what moves; v is not read afterwards.
  const Scalar moved = std::move(v);
  EXPECT_EQ(moved, Scalar::from_i32(1));
}

}  // namespace
}  // namespace tarnel
