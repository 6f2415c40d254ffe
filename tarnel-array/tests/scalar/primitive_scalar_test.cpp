// The primitive view, native reads and constructors, and the primitive cast.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "scalar_test_util.hpp"

namespace tarnel {
namespace {

using namespace scalar_test;

TEST(PrimitiveScalar, ReadsTheValueAsTheViewsType) {
  // The view's type decides how the value is read: a stored u64 5 comes back as an i32 5.
  const PrimitiveScalar widened = ok(PrimitiveScalar::try_new(i32(), pv(uint64_t{5})));
  EXPECT_EQ(widened.pvalue(), PValue(int32_t{5}));
  // A float is not read as an integer even when it is whole, whereas an integer that is too large,
  // 2^40 below, fails with the cast's own message.
  EXPECT_EQ(err(PrimitiveScalar::try_new(i32(), pv(5.0))), "Other error: Cannot read primitive value F64(5.0) as i32");
  EXPECT_EQ(err(PrimitiveScalar::try_new(i32(), pv(uint64_t{1} << 40))), "Other error: Cannot cast 1099511627776u64 to i32");
  // An unsigned integer read as a float is taken as its bit pattern, not as a number: 0x3C00 is
  // 1.0 in f16 and 0x3F800000 is 1.0 in f32.
  EXPECT_EQ(ok(PrimitiveScalar::try_new(prim(PType::F16), pv(uint16_t{0x3C00}))).pvalue(), PValue(f16::one()));
  EXPECT_EQ(ok(PrimitiveScalar::try_new(prim(PType::F32), pv(uint32_t{0x3F800000}))).pvalue(), PValue(1.0f));
}

TEST(PrimitiveScalar, NullViewReadsNothing) {
  const Scalar null = Scalar::null(i32(Y));
  const PrimitiveScalar view = null.as_primitive();
  EXPECT_EQ(view.typed_value_i32(), std::nullopt);
  // A null is not an error for the view: the call succeeds with an empty optional inside.
  // try_into_i32 at the end of the test promises a value, so there a null is an error.
  EXPECT_EQ(ok(view.try_typed_value_i32()), std::nullopt);
  EXPECT_EQ(view.as_u8(), std::nullopt);
  EXPECT_EQ(view.as_usize(), std::nullopt);
  EXPECT_EQ(err(null.try_into_i32()), "Other error: Can't extract present value from null scalar");
}

TEST(PrimitiveScalar, TypedAndConvertingReads) {
  const Scalar s = Scalar::from_u32(300);
  const PrimitiveScalar view = s.as_primitive();
  EXPECT_EQ(view.typed_value_u32(), 300u);
  EXPECT_EQ(ok(view.try_typed_value_u32()), 300u);
  // Typed reads need the exact type. 300 fits u64, yet only the converting read as_u64 accepts it.
  EXPECT_EQ(err(view.try_typed_value_u64()), "Other error: Attempting to read u32 scalar as u64");
  EXPECT_EQ(view.as_u64(), 300u);
  EXPECT_EQ(view.as_f16(), f16::from_f32(300.0f));
  EXPECT_EQ(view.as_usize(), 300u);
  // 255.5 truncates to 255 before the range check, so it still fits u8.
  EXPECT_EQ(Scalar::from_f32(255.5f).as_primitive().as_u8(), 255);
  EXPECT_EQ(Scalar::from_f16(f16::one()).as_primitive().as_u32(), 1u);
  // The largest finite f16 is 65504. A float target takes an overflow as infinity, where an
  // integer target would stop.
  EXPECT_EQ(Scalar::from_u32(70000).as_primitive().as_f16(), f16::infinity());
  EXPECT_EQ(Scalar::from_f64(1e300).as_primitive().as_f32(), std::numeric_limits<float>::infinity());
}

TEST(PrimitiveScalarDeath, ReadsThatCannotHoldTheValueStop) {
  const Scalar u32_scalar = Scalar::from_u32(1);
  // The anchored pattern covers the whole of the error output, so extra text around the message
  // fails the test too.
  EXPECT_EXIT(u32_scalar.as_primitive().typed_value_u64(), ::testing::ExitedWithCode(101),
              "^assertion `left == right` failed: Attempting to read u32 scalar as u64\n  left: U32\n right: U64\n$");
  EXPECT_EXIT(Scalar::from_i32(300).as_primitive().as_u8(), ::testing::ExitedWithCode(101),
              "^Other error: cast i32 to u8: value out of range\n$");
  EXPECT_EXIT(Scalar::from_i32(-1).as_primitive().as_u8(), ::testing::ExitedWithCode(101),
              "cast i32 to u8: value out of range");
  // 1.0 would fit, but f16 does not convert to signed integers; the same value reads fine as u32
  // in the test above.
  EXPECT_EXIT(Scalar::from_f16(f16::one()).as_primitive().as_i32(), ::testing::ExitedWithCode(101),
              "cast f16 to i32: value out of range");
  EXPECT_EXIT(Scalar::from_i64(-1).as_primitive().as_usize(), ::testing::ExitedWithCode(101),
              "cast i64 to usize: value out of range");
}

TEST(PrimitiveScalarDeath, NullViewCastStops) {
  // The null has to be dealt with before the view's cast is called. Reaching it with a null is a
  // broken precondition, so it stops instead of returning an error.
  const Scalar null = Scalar::null(i32(Y));
  EXPECT_EXIT(null.as_primitive().cast(i64()), ::testing::ExitedWithCode(101),
              "^Assertion failed error: nullness handled in Scalar::cast\n$");
}

TEST(PrimitiveScalar, NativeExtraction) {
  // These reads convert, unlike the typed ones: 3.9 truncates to 3, and u8 200 widens to i16.
  EXPECT_EQ(ok(Scalar::from_f64(3.9).try_into_i32()), 3);
  EXPECT_EQ(ok(Scalar::from_u8(200).try_into_i16()), 200);
  EXPECT_EQ(err(Scalar::from_i16(-1).try_into_u64()), "Other error: Cannot cast -1i16 to u64");
  EXPECT_EQ(err(Scalar::from_str("x").try_into_i32()), "Other error: Expected primitive scalar, found utf8");
  EXPECT_EQ(ok(Scalar::from_i8(-2).try_into_f64()), -2.0);
  EXPECT_EQ(ok(Scalar::from_u8(7).try_into_usize()), 7u);
  // The usize read has its own wording for null, different from the message that try_into_i32
  // gives.
  EXPECT_EQ(err(Scalar::null(prim(PType::U8, Y)).try_into_usize()), "Other error: cannot convert Null to usize");
  EXPECT_EQ(err(Scalar::from_str("x").try_into_usize()), "Other error: Expected primitive scalar, found utf8");
  // This path names u64 as the target, while as_usize on the same value names usize.
  EXPECT_EQ(err(Scalar::from_i64(-1).try_into_usize()), "Other error: cast i64 to u64: value out of range");
}

struct PrimitiveCastCase {
  Scalar source;
  DType target;
  std::string expected;  // the result's display with its type, or the error's display
};

// Turns success and failure into one string so that a single table covers both. The type is
// appended because the target's nullability does not show in the value alone.
std::string run_cast(const Scalar& s, const DType& target) {
  TarnelResult<Scalar> r = s.as_primitive().cast(target);
  if (!r.ok()) return r.error().to_string();
  return fmt::format("{} : {}", r->to_string(), r->dtype());
}

TEST(PrimitiveScalar, CastTable) {
  // Two of the three digits are decimals, so the largest value is 9.99: 7 becomes 700 and fits,
  // while 10 becomes 1000 and is refused.
  const DType dec32 = DType::decimal(DecimalDType(3, 2), N);
  // 2^53 + 1 lies halfway between two doubles and goes to the even one, 2^53. At scale -1 the unit
  // is ten, so -20 is stored as -2 and 1 cannot be stored exactly. Precision 40 is past the 38
  // digits of 128 bits and takes 256.
  const PrimitiveCastCase cases[] = {
      {Scalar::from_i8(-5), prim(PType::U8), "Other error: Cannot cast -5i8 to u8"},
      {Scalar::from_u64((uint64_t{1} << 53) + 1), prim(PType::F64), "9007199254740992f64 : f64"},
      {Scalar::from_i32(300), prim(PType::U16, Y), "300u16 : u16?"},
      {Scalar::from_f32(-1.5f), prim(PType::I8), "-1i8 : i8"},
      {Scalar::from_i32(70000), prim(PType::F16), "inff16 : f16"},
      {Scalar::from_i32(7), dec32, "decimal16(700, precision=3, scale=2) : decimal(3,2)"},
      {Scalar::from_u64(7), DType::decimal(DecimalDType(40, 0), Y), "decimal256(7, precision=40, scale=0) : decimal(40,0)?"},
      {Scalar::from_i32(10), dec32, "Other error: decimal value decimal256(1000) does not fit in precision of 3"},
      {Scalar::from_u8(1), DType::decimal(DecimalDType(3, -1), N),
       "Other error: Rescaling decimal value 1 from scale 0 to -1 would lose precision"},
      {Scalar::from_i64(-20), DType::decimal(DecimalDType(3, -1), N), "decimal16(-2, precision=3, scale=-1) : decimal(3,-1)"},
      {Scalar::from_f32(1.5f), dec32, "Other error: Cannot cast floating primitive 1.5f32 to decimal decimal(3,2)"},
      {Scalar::from_i32(1), utf8(), "Other error: Cannot cast primitive scalar to utf8"},
  };
  for (const auto& c : cases) EXPECT_EQ(run_cast(c.source, c.target), c.expected) << c.source.to_string();
}

TEST(PrimitiveScalar, DebugForm) {
  const Scalar s = Scalar::from_i32(-3);
  // The debug form shows the type, its nullability and the optional value, which is present here.
  EXPECT_EQ(to_debug_string(s.as_primitive()),
            "PrimitiveScalar { dtype: Primitive(I32, NonNullable), ptype: I32, pvalue: Some(I32(-3)) }");
}

}  // namespace
}  // namespace tarnel
