// `Scalar::cast`: the general steps and the casts of each kind's view; and
// the exact cast, which says when a value has no image in the target.

#include <gtest/gtest.h>

#include "scalar_test_util.hpp"
#include "tarnel/array/scalar/exact_cast.hpp"

namespace tarnel {
namespace {

using namespace scalar_test;

// The result's display with its type, or the error's display.
std::string run(const Scalar& s, const DType& target) {
  // A cast either yields a scalar or fails with an error value, and both are turned into one
  // string. That lets a table row expect a success or an exact error message in the same column.
  TarnelResult<Scalar> r = s.cast(target);
  if (!r.ok()) return r.error().to_string();
  // These checks are EXPECT rather than ASSERT because googletest's ASSERT macros return without a
  // value, which does not compile in a function that returns a string.
  EXPECT_EQ(r->dtype(), target);
  // Validation checks the stored value against the type the result claims. A cast that only
  // relabelled the type and left a value of the wrong kind behind would be caught here.
  EXPECT_TRUE(Scalar::validate(r->dtype(), r->value()).ok());
  return fmt::format("{} : {}", r->to_string(), r->dtype());
}

// One row of the tables that go through `run`. `expected` holds either the "value : type" form or
// the full error text, so a row for a refused cast needs no extra field.
struct CastCase {
  const char* name;
  Scalar source;
  DType target;
  std::string expected;
};

// The expected errors show the order of the steps. A null i32? cast to i32 is reported as a value
// the type cannot hold, while the same null cast to i64 is reported as a failed cast, so a target
// that differs only in nullability is settled before the general null step. Reordering those steps
// changes the messages.
TEST(ScalarCast, GeneralSteps) {
  // An extension target is reached by casting to its storage type first and then applying the
  // extension's own check. So the i32 value 5 is already 5i64 when test.even rejects it, and 300
  // into an extension over u8 fails with the plain u8 error that does not mention the extension.
  const CastCase cases[] = {
      {"identity", Scalar::from_i32(5), i32(), "5i32 : i32"},
      {"to nullable", Scalar::from_i32(5), i32(Y), "5i32 : i32?"},
      {"back to non-nullable", Scalar::primitive(int32_t{5}, Y), i32(), "5i32 : i32"},
      {"null to its non-nullable type", Scalar::null(i32(Y)), i32(),
       "Other error: non-nullable dtype i32 cannot hold a null value"},
      {"null to another non-nullable type", Scalar::null(i32(Y)), i64(),
       "Other error: Cannot cast null to i64: target type is non-nullable"},
      {"null to another nullable type", Scalar::null(i32(Y)), i64(Y), "null : i64?"},
      {"Null type to nullable", Scalar(), utf8(Y), "null : utf8?"},
      {"Null type to non-nullable", Scalar(), utf8(), "Other error: Cannot cast null to utf8: target type is non-nullable"},
      {"null to extension with nullable storage", Scalar::null(utf8(Y)), even_ext(i64(Y)), "null : test.even(i64?)"},
      {"to extension through its storage", Scalar::from_i32(6), even_ext(), "even(6) : test.even(i64)"},
      {"extension's own check applies", Scalar::from_i32(5), even_ext(), "Other error: 5i64 is odd"},
      {"storage cast errors pass through", Scalar::from_i32(300), plain_ext(prim(PType::U8)),
       "Other error: Cannot cast 300i32 to u8"},
      {"variant to itself", Scalar::variant(Scalar::from_i32(1)), DType::variant(N), "variant(1i32) : variant"},
      {"variant to nullable variant", Scalar::variant(Scalar::from_i32(1)), DType::variant(Y),
       "variant(1i32) : variant?"},
      {"variant to anything else", Scalar::variant(Scalar::from_i32(1)), i32(),
       "Other error: Variant scalars can't be cast to i32"},
      {"bool to bool", Scalar::from_bool(true), DType::boolean(Y), "true : bool?"},
      {"bool to i32", Scalar::from_bool(true), i32(),
       "Other error: Cannot cast bool to i32: boolean scalars can only be cast to boolean types with different "
       "nullability"},
      {"utf8 to binary", Scalar::from_str("x"), DType::binary(N),
       "Other error: Cannot cast utf8 to binary: UTF-8 scalars can only be cast to UTF-8 types with different "
       "nullability"},
      {"binary to utf8", ok(Scalar::try_new(DType::binary(N), bytes({1}))), utf8(),
       "Other error: Cannot cast binary to utf8: binary scalars can only be cast to binary types with different "
       "nullability"},
      {"primitive widening", Scalar::from_i32(-7), i64(Y), "-7i64 : i64?"},
      {"primitive out of range", Scalar::from_i32(-7), prim(PType::U32), "Other error: Cannot cast -7i32 to u32"},
  };
  // The row's name is streamed into the failure text. EXPECT lets the remaining rows run after one
  // fails.
  for (const auto& c : cases) EXPECT_EQ(run(c.source, c.target), c.expected) << c.name;
}

TEST(ScalarCast, Decimals) {
  // `p` is the precision, the number of digits allowed, and `s` is the scale, the number of those
  // digits after the point.
  const auto dec = [](uint8_t p, int8_t s, Nullability n = N) { return DType::decimal(DecimalDType(p, s), n); };
  // `v` is the unscaled integer, so value(255, 3, 1) stands for 25.5. It starts as an i256 and is
  // converted for the given decimal type, then checked again by `try_new`, so a row whose number
  // did not suit its own precision would fail while the table is built.
  const auto value = [&](int64_t v, uint8_t p, int8_t s) {
    return ok(Scalar::try_new(dec(p, s), ScalarValue::decimal(DecimalValue::from_i256(i256(v), DecimalDType(p, s)).value())));
  };
  // Into an integer, the fraction is dropped before the range matters: 25.5 becomes 25 and -25.5
  // becomes -25. Between decimals, the unscaled integer is multiplied when the scale grows: 1.2
  // goes from 12 to 120, which fits three digits, while 12.5 goes from 125 to 1250, which needs
  // four and is refused.
  const CastCase cases[] = {
      {"truncates toward zero", value(255, 3, 1), prim(PType::U8), "25u8 : u8"},
      {"negative", value(-255, 3, 1), prim(PType::I8), "-25i8 : i8"},
      {"float", value(999, 3, 2), prim(PType::F64), "9.99f64 : f64"},
      {"out of range", value(256, 3, 0), prim(PType::U8), "Other error: Decimal value 256 out of range for u8"},
      {"negative into unsigned", value(-1, 3, 0), prim(PType::U8), "Other error: Decimal value -1 out of range for u8"},
      {"rescaled", value(12, 3, 1), dec(3, 2), "decimal16(120, precision=3, scale=2) : decimal(3,2)"},
      {"rescale exceeds precision", value(125, 3, 1), dec(3, 2),
       "Other error: decimal value decimal256(1250) does not fit in precision of 3"},
      {"to utf8", value(1, 3, 0), utf8(),
       "Other error: Cannot cast decimal to utf8: decimal scalars can only be cast to decimal or primitive numeric "
       "types"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.source, c.target), c.expected) << c.name;
}

TEST(ScalarCast, Lists) {
  const Scalar three = Scalar::list(i32(), {Scalar::from_i32(1), Scalar::from_i32(2), Scalar::from_i32(3)}, N);
  // The element type is nullable while the list itself is not, so the rows using it exercise a
  // null inside a list and not a null list.
  const Scalar with_null = Scalar::list(i32(Y), {Scalar::primitive(int32_t{1}, Y), Scalar::null(i32(Y))}, N);
  // A list cast keeps the number of elements and casts them one by one, so an element's error
  // becomes the error of the whole cast. An empty list has nothing to convert, which is why
  // list(i32) can become list(utf8) in that row.
  const CastCase cases[] = {
      {"to fixed size of its length", three, DType::fixed_size_list(i32(), 3, N),
       "fixed_size<3>[1i32, 2i32, 3i32] : fixed_size_list(i32)[3]"},
      {"to fixed size of another length", three, DType::fixed_size_list(i32(), 4, N),
       "Other error: tried to cast to a `FixedSizeList[4]` but had 3 elements"},
      {"elements are cast", three, DType::list(i64(), N), "[1i64, 2i64, 3i64] : list(i64)"},
      {"empty list to another element type", Scalar::list(i32(), {}, N), DType::list(utf8(), N), "[] : list(utf8)"},
      {"null element into non-nullable elements", with_null, DType::list(i64(), N),
       "Other error: Cannot cast null to i64: target type is non-nullable"},
      {"null element into nullable elements", with_null, DType::list(i64(Y), N), "[1i64, null] : list(i64?)"},
      {"fixed size to list", Scalar::create_list(i32(), {Scalar::from_i32(1)}, N, ListKind::FixedSizeList),
       DType::list(i32(), Y), "[1i32] : list(i32)?"},
      {"list to utf8", three, utf8(),
       "Other error: Cannot cast list(i32) to utf8: list can only be cast to a list or fixed-size list"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.source, c.target), c.expected) << c.name;
}

// Names play no part in matching fields. The result takes its names from the target, so {a: 1i32}
// cast to {b=i64} comes out as {b: 1i64}.
TEST(ScalarCast, Structs) {
  const Scalar a = Scalar::struct_(strct({"a"}, {i32()}), {Scalar::from_i32(1)});
  const Scalar ab = Scalar::struct_(strct({"a", "b"}, {i32(), utf8()}), {Scalar::from_i32(1), Scalar::from_str("x")});
  // The field counts must agree, and one field that cannot be cast fails the whole struct. A null
  // struct has no fields to cast, so it may move to a nullable struct with another field name and
  // an otherwise unrelated field type.
  const CastCase cases[] = {
      {"fields match by position", a, strct({"b"}, {i64()}), "{b: 1i64} : {b=i64}"},
      {"field count differs", ab, strct({"a", "b", "c"}, {i32(), utf8(), i32()}),
       "Other error: Cannot cast between structs with different number of fields: 2 and 3"},
      {"field cast fails", ab, strct({"a", "b"}, {i32(), i32()}),
       "Other error: Cannot cast utf8 to i32: UTF-8 scalars can only be cast to UTF-8 types with different "
       "nullability"},
      {"null struct to another nullable struct", Scalar::null(strct({"a"}, {i32()}, Y)), strct({"z"}, {utf8()}, Y),
       "null : {z=utf8}?"},
      {"struct to i32", a, i32(), "Other error: Cannot cast struct to i32: struct can only be cast to struct"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.source, c.target), c.expected) << c.name;
}

TEST(ScalarCast, Extensions) {
  // The extension scalar is built from the extension type and a separate storage scalar, here
  // 4i64, which passes test.even's check.
  const Scalar even = Scalar::extension(even_ext().as_extension(), Scalar::from_i64(4));
  // Leaving an extension works only towards its own storage type, with nullability aside. The
  // value 4 would fit an i32, yet that row is refused because the storage is i64 and no second
  // cast follows.
  const CastCase cases[] = {
      {"to its storage", even, i64(), "4i64 : i64"},
      {"to its nullable storage", even, i64(Y), "4i64 : i64?"},
      {"to the same extension over nullable storage", even, even_ext(i64(Y)), "even(4) : test.even(i64?)"},
      // Extension targets go through their storage, whatever the source.
      {"to other metadata", even, even_ext(i64(), "other"), "even(4) : test.even[other](i64)"},
      {"to another storage", even, i32(),
       "Other error: cannot cast extension dtype with id test.even and storage type i64 to i32"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.source, c.target), c.expected) << c.name;
}

// Calls the extension view's cast directly, without the general steps of `Scalar::cast`. The view
// accepts the same extension or its storage type and refuses other metadata, although
// `Scalar::cast` accepts that same target by going through the storage.
TEST(ScalarCast, ExtensionViewCast) {
  const Scalar even = Scalar::extension(even_ext().as_extension(), Scalar::from_i64(4));
  const ExtScalar view = even.as_extension();
  EXPECT_EQ(ok(view.cast(even_ext(i64(Y)))).dtype(), even_ext(i64(Y)));
  EXPECT_EQ(err(view.cast(even_ext(i64(), "other"))),
            "Other error: cannot cast extension dtype with id test.even and storage type i64 to "
            "test.even[other](i64)");
  EXPECT_EQ(err(view.cast(plain_ext(i64()))),
            "Other error: cannot cast extension dtype with id test.even and storage type i64 to test.plain(i64)");
  // The storage here is i64?, so a null can go to i64? but not to i64. The view reports the second
  // case with its usual extension message, not with the null message of the general steps.
  const Scalar null = Scalar::null(even_ext(i64(Y)));
  EXPECT_EQ(err(null.as_extension().cast(i64())),
            "Other error: cannot cast extension dtype with id test.even and storage type i64? to i64");
  EXPECT_TRUE(ok(null.as_extension().cast(i64(Y))).is_null());
}

// Whatever `Scalar::cast` would truncate, round or refuse has no exact image.
TEST(ScalarCast, ExactlyOrNotAtAll) {
  // Some refused rows are casts that give a nearby number. 2^53 + 1 is 9007199254740993, but an
  // f64 has 53 significant bits and its neighbours there are 9007199254740992 and
  // 9007199254740994. Scaling a decimal up loses nothing: 123.45 goes from 12345 at scale 2 to
  // 1234500 at scale 4, seven digits within the nine allowed.
  const struct {
    const char* name;
    Scalar source;
    DType target;
    std::optional<std::string> expected;  // the display of the cast, none when it does not fit
  } cases[] = {
      {"narrowing that fits", Scalar::from_i64(65535), prim(PType::U16), "65535u16"},
      {"below an unsigned type", Scalar::from_i64(-3653), prim(PType::U16), std::nullopt},
      {"above a signed type", Scalar::from_i64(151), prim(PType::I8), std::nullopt},
      {"past 32 bits", Scalar::from_i64(int64_t{1} << 33), prim(PType::U32), std::nullopt},
      {"a whole float", Scalar::from_f64(12.0), prim(PType::I8), "12i8"},
      {"a fraction", Scalar::from_f64(12.5), prim(PType::I8), std::nullopt},
      {"an integer past a float's precision", Scalar::from_i64((int64_t{1} << 53) + 1), prim(PType::F64), std::nullopt},
      {"null to nullable", Scalar::null(i32(Y)), prim(PType::U8, Y), "null"},
      {"null to non-nullable", Scalar::null(i32(Y)), prim(PType::U8), std::nullopt},
      {"to an extension through its storage", Scalar::from_i32(6), even_ext(), "even(6)"},
      // Pairs where the cast itself succeeds or a range check alone would pass.
      {"unsigned into signed of the same width", Scalar::from_u8(200), prim(PType::I8), std::nullopt},
      {"a negative fraction the cast truncates to zero", Scalar::from_f64(-0.5), prim(PType::U8), std::nullopt},
      {"a double the float rounds", Scalar::from_f64(0.1), prim(PType::F32), std::nullopt},
      {"a double past a float's range", Scalar::from_f64(1e300), prim(PType::F32), std::nullopt},
      {"a double a float holds", Scalar::from_f64(0.5), prim(PType::F32), "0.5f32"},
      {"a decimal that would lose a digit", Scalar::decimal(DecimalValue(int32_t{12345}), DecimalDType(5, 2), N),
       DType::decimal(DecimalDType(3, 1), N), std::nullopt},
      {"a decimal to a finer scale", Scalar::decimal(DecimalValue(int32_t{12345}), DecimalDType(5, 2), N),
       DType::decimal(DecimalDType(9, 4), N), "decimal32(1234500, precision=9, scale=4)"},
      {"a decimal into an integer", Scalar::decimal(DecimalValue(int32_t{12345}), DecimalDType(5, 2), N),
       prim(PType::I64), std::nullopt},
      {"an extension value to its storage", *Scalar::from_i32(6).cast(even_ext()), i64(), "6i64"},
  };
  for (const auto& c : cases) {
    // Attaches the row's name to every failure in this iteration, including those from checks that
    // stream no name themselves.
    SCOPED_TRACE(c.name);
    const std::optional<Scalar> cast = cast_exactly(c.source, c.target);
    // This must be an ASSERT: the checks below dereference both optionals, so the two have to
    // agree on having a value first.
    ASSERT_EQ(cast.has_value(), c.expected.has_value());
    // After the check above, an empty result means that none was expected, so the row is complete.
    if (!cast) continue;
    // The expected strings carry no type, and a null displays the same for any nullable type, so
    // the target type is checked separately.
    EXPECT_EQ(cast->dtype(), c.target);
    EXPECT_EQ(cast->to_string(), *c.expected);
  }
}

}  // namespace
}  // namespace tarnel
