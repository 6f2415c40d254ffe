// The display forms of scalars and of bare values.

#include <gtest/gtest.h>

#include "scalar_test_util.hpp"

namespace tarnel {
namespace {

using namespace scalar_test;

TEST(ScalarDisplay, Forms) {
  const DType s = strct({"a", "b"}, {i32(), utf8(Y)});
  struct Case {
    Scalar scalar;
    const char* display;
  };
  // Numbers carry their type as a suffix, and decimals show the unscaled integer, so 12345 at
  // scale 2 is 123.45. Binary bytes are printed in hex without padding, which turns 0x01 into 1.
  // An extension may supply its own form, as test.even does, while test.plain shows its storage
  // value.
  const Case cases[] = {
      {Scalar(), "null"},
      {Scalar::null(i32(Y)), "null"},
      {Scalar::from_bool(false), "false"},
      {Scalar::from_f64(2.5), "2.5f64"},
      {Scalar::from_f16(f16::one()), "1f16"},
      {Scalar::decimal(DecimalValue(int32_t{12345}), DecimalDType(7, 2), N), "decimal32(12345, precision=7, scale=2)"},
      {Scalar::decimal(DecimalValue(i256(-5)), DecimalDType(7, 2), N), "decimal256(-5, precision=7, scale=2)"},
      {Scalar::from_str("a longer text than ten"), "\"a longer text than ten\""},
      {ok(Scalar::try_new(DType::binary(N), bytes({0x01, 0xab, 0x00}))), "\"1 ab 0\""},
      {Scalar::list(i32(Y), {Scalar::primitive(int32_t{1}, Y), Scalar::null(i32(Y))}, N), "[1i32, null]"},
      {Scalar::create_list(i32(), {Scalar::from_i32(1)}, N, ListKind::FixedSizeList), "fixed_size<1>[1i32]"},
      {Scalar::struct_(s, {Scalar::from_i32(1), Scalar::from_str("x").into_nullable()}), "{a: 1i32, b: \"x\"}"},
      {Scalar::null(strct({"a"}, {i32()}, Y)), "null"},
      {Scalar::variant(Scalar()), "variant(null)"},
      {Scalar::null(DType::variant(Y)), "null"},
      {Scalar::extension(even_ext().as_extension(), Scalar::from_i64(2)), "even(2)"},
      {Scalar::extension(plain_ext(i64()).as_extension(), Scalar::from_i64(2)), "2i64"},
      {Scalar::null(DType::union_(Y)), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.scalar.to_string(), c.display);
  EXPECT_EQ(fmt::format("<{}>", Scalar::from_i8(-1)), "<-1i8>");
}

// A struct scalar built without checks shows a broken pairing of fields and
// values when it is displayed, not a shorter struct.
TEST(ScalarDisplayDeath, BrokenStructsStop) {
  const DType s = strct({"a", "b"}, {i32(), utf8(Y)});
  // The number of values is compared with the number of fields, so both a missing and a surplus
  // value stop the process.
  EXPECT_EXIT((void)Scalar::struct_unchecked(s, {Scalar::from_i32(1)}).to_string(), ::testing::ExitedWithCode(101),
              "^Other error: StructScalar has 2 fields but 1 values\n$");
  EXPECT_EXIT((void)Scalar::struct_unchecked(strct({"a"}, {i32()}), {Scalar::from_i32(1), Scalar::from_i32(2)})
                  .to_string(),
              ::testing::ExitedWithCode(101), "^Other error: StructScalar has 1 fields but 2 values\n$");
  // The count is right here, but a string sits in the i32 field. The failure comes from building
  // that field's scalar, and the pattern fixes only the start of the message.
  EXPECT_EXIT((void)Scalar::struct_unchecked(s, {Scalar::from_str("x"), Scalar::null(utf8(Y))}).to_string(),
              ::testing::ExitedWithCode(101), "^unable to construct a struct `Scalar`:\n");
}

// Bare values have no type to consult, so tuples appear without field names, and long text is
// shortened, unlike in the display of a whole scalar.
TEST(ScalarValueDisplay, ShortensLongStringsAndBytes) {
  struct Case {
    ScalarValue value;
    const char* display;
  };
  // Ten characters or bytes are shown whole. Anything longer keeps the first five and the last
  // five, so eleven bytes lose just the middle 05. Bytes are padded to two hex digits here, unlike
  // in a scalar's display.
  const Case cases[] = {
      {text("0123456789"), "\"0123456789\""},
      {text("hello, big world"), "\"hello..world\""},
      {text("ééééééééééé"), "\"ééééé..ééééé\""},  // characters, not bytes
      {bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), "00010203040506070809"},
      {bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xff}), "0001020304..06070809ff"},
      {tuple({pv(uint8_t{1}), std::nullopt}), "[1u8, null]"},
      {ScalarValue::variant(Scalar::from_bool(true)), "true"},
      {ScalarValue::decimal(int8_t{-5}), "decimal8(-5)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.to_string(), c.display);
}

// The debug form shows the nullability and the stored variant, which `to_string` leaves out: both
// i32 and i32? display as 5i32.
TEST(ScalarDebug, Form) {
  EXPECT_EQ(to_debug_string(Scalar::primitive(int32_t{5}, Y)),
            "Scalar { dtype: Primitive(I32, Nullable), value: Some(Primitive(I32(5))) }");
}

}  // namespace
}  // namespace tarnel
