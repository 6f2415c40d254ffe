/*
 * Checks a decimal's unscaled integer, which is held in one of six widths from 8 to 256 bits,
 * along with the helpers that rescale it. A value does not know its own scale: conversions take
 * the scale as an argument, and the target type supplies precision and scale for the result.
 * Equality ignores the width, so tests that care about the width check it separately. Failures
 * that depend on data come back as an empty optional or an error with a fixed message, while
 * misuse by the caller ends the process with exit code 101.
 */
#include "tarnel/array/scalar/decimal_value.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tarnel/utils/debug.hpp"

namespace tarnel {
namespace {

using i8 = std::int8_t;
using i16 = std::int16_t;
using i32 = std::int32_t;
using i64 = std::int64_t;
using s128 = __int128;

// For numbers too long for a native integer literal, such as 10^70 in the rescale tests.
i256 big(std::string_view text) { return tarnel_expect(i256::from_string(text), "test literal"); }

// The two mappings, from width tag to native type and from native type to width tag, are checked
// at compile time, one in each direction.
static_assert(std::is_same_v<decimal_native_t<DecimalType::I128>, __int128>);
static_assert(decimal_type_of<i256> == DecimalType::I256);

TEST(DecimalValue, WidthsTextAndEquality) {
  // The display form names the width in bits, while the debug form further down names the variant.
  EXPECT_EQ(DecimalValue{i8{-5}}.to_string(), "decimal8(-5)");
  EXPECT_EQ(DecimalValue{i256{12345}}.to_string(), "decimal256(12345)");
  EXPECT_EQ(DecimalValue{s128{7}}.to_string(), "decimal128(7)");
  EXPECT_EQ(to_debug_string(DecimalValue{i8{-5}}), "I8(-5)");
  EXPECT_EQ(to_debug_string(DecimalValue{s128{-5}}), "I128(-5)");
  EXPECT_EQ(to_debug_string(DecimalValue{i256{12345}}), "I256(i256(12345))");

  // Equal numbers are equal whatever their widths; the width stays visible.
  EXPECT_EQ(DecimalValue{i8{3}}, DecimalValue{i256{3}});
  // The comparison is signed across widths: -1 in 64 bits sorts below 0 in 8 bits.
  EXPECT_LT(DecimalValue{i64{-1}}, DecimalValue{i8{0}});
  EXPECT_EQ(DecimalValue{i16{3}}.decimal_type(), DecimalType::I16);
  EXPECT_EQ(DecimalValue::zero(DecimalType::I32).decimal_type(), DecimalType::I32);
  EXPECT_EQ(DecimalValue{i32{-9}}.get<i32>(), -9);
  // Widening extends the sign, so -9 stays -9 in 256 bits.
  EXPECT_EQ(DecimalValue{i32{-9}}.to_i256(), i256{-9});
}

TEST(DecimalValue, NarrowingToNativeWidths) {
  const DecimalValue v{i256{300}};
  // 300 lies outside -128..127 but fits 16 bits, so the same value is refused by one cast and
  // accepted by the next.
  EXPECT_EQ(v.cast_i8(), std::nullopt);
  EXPECT_EQ(v.cast_i16(), i16{300});
  EXPECT_EQ(DecimalValue{i8{-128}}.cast_i8(), i8{-128});
  // The signed 128-bit range is not symmetric: 2^127 is one past the maximum, while -2^127 on the
  // next line is exactly the minimum.
  EXPECT_EQ(DecimalValue{i256{1} << 127}.cast_i128(), std::nullopt);
  EXPECT_TRUE(DecimalValue{-(i256{1} << 127)}.cast_i128().has_value());
  // Unlike the native casts, to_width returns another DecimalValue. Its range check is the same,
  // so 300 is refused at 8 bits and kept at 16.
  EXPECT_EQ(v.to_width(DecimalType::I8), std::nullopt);
  const auto w = v.to_width(DecimalType::I16);
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->decimal_type(), DecimalType::I16);
  EXPECT_EQ(w->get<i16>(), 300);
  EXPECT_EQ(DecimalValue{i8{-1}}.to_width(DecimalType::I256)->get<i256>(), i256{-1});
}

TEST(DecimalValue, CheckedArithmeticStaysInTheWiderWidth) {
  // 200 does not fit 8 bits: no wider width is tried.
  EXPECT_EQ(DecimalValue{i8{100}}.checked_add(DecimalValue{i8{100}}), std::nullopt);
  // The wider operand, 16 bits, sets the result width, so 100 + 100 succeeds here where two 8-bit
  // operands fail. The order of the operands matters no more than their sum.
  const auto sum = DecimalValue{i16{100}}.checked_add(DecimalValue{i8{100}});
  ASSERT_TRUE(sum.has_value());
  EXPECT_EQ(sum->decimal_type(), DecimalType::I16);
  EXPECT_EQ(sum->get<i16>(), 200);
  // -100 + -28 is exactly the 8-bit minimum, so the lower bound is inclusive.
  EXPECT_EQ(DecimalValue{i8{-100}}.checked_add(DecimalValue{i8{-28}})->get<i8>(), -128);

  const auto product = DecimalValue{i64{2}}.checked_mul(DecimalValue{s128{3}});
  ASSERT_TRUE(product.has_value());
  EXPECT_EQ(product->decimal_type(), DecimalType::I128);
  EXPECT_EQ(product->get<s128>(), 6);
  // 2^62 * 2 is 2^63, one past the 64-bit maximum. The product is refused although 128 bits would
  // hold it.
  EXPECT_EQ(DecimalValue{i64{1} << 62}.checked_mul(DecimalValue{i64{2}}), std::nullopt);
  // At 128 bits the exact product is checked against the width.
  const s128 two64 = s128{1} << 64;
  // 2^64 * 2^64 is 2^128, which needs more than 128 bits even before the sign is counted.
  EXPECT_EQ(DecimalValue{two64}.checked_mul(DecimalValue{two64}), std::nullopt);
  // At 256 bits the checks are the 256-bit ones.
  EXPECT_EQ(DecimalValue{i256::max()}.checked_add(DecimalValue{i8{1}}), std::nullopt);
  // 2^200 * 2^60 is 2^260, beyond 256 bits, whereas the next product has magnitude 2^201 and fits.
  EXPECT_EQ(DecimalValue{i256{1} << 200}.checked_mul(DecimalValue{i64{1} << 60}), std::nullopt);
  EXPECT_EQ(DecimalValue{i256{1} << 200}.checked_mul(DecimalValue{i8{-2}})->get<i256>(), -(i256{1} << 201));
}

TEST(DecimalValue, FitsInPrecision) {
  // Precision p accepts magnitudes up to 10^p - 1, so for 2 the limits are -99 and 99.
  EXPECT_TRUE(DecimalValue{i8{99}}.fits_in_precision(2));
  EXPECT_TRUE(DecimalValue{i8{-99}}.fits_in_precision(2));
  EXPECT_FALSE(DecimalValue{i8{100}}.fits_in_precision(2));
  EXPECT_FALSE(DecimalValue{i8{-100}}.fits_in_precision(2));
  // With precision 0 the bound is 10^0 - 1 = 0, leaving zero as the only value that fits.
  EXPECT_TRUE(DecimalValue{i8{0}}.fits_in_precision(0));
  EXPECT_FALSE(DecimalValue{i8{1}}.fits_in_precision(0));
  // 76 is the largest precision whose power of ten fits i256, so this is the widest bound that can
  // be tested.
  const i256 nines = *i256{10}.checked_pow(76) - i256::one();
  EXPECT_TRUE(DecimalValue{nines}.fits_in_precision(76));
  EXPECT_FALSE(DecimalValue{nines + i256::one()}.fits_in_precision(76));
  // The minimum has no positive counterpart in i256, so a check that took the absolute value first
  // would overflow here.
  EXPECT_FALSE(DecimalValue{i256::min()}.fits_in_precision(76));
}

TEST(DecimalValueDeathTest, PrecisionBeyondI256Stops) {
  // 10^77 does not exist in i256, so the call stops whatever the value, even for 1.
  EXPECT_EXIT((void)DecimalValue{i8{1}}.fits_in_precision(77), testing::ExitedWithCode(101),
              "precision must exist in i256");
  // get demands the exact stored width. Reading an 8-bit value as 16 bits stops although the
  // number would fit; cast_i16 is the converting read.
  EXPECT_EXIT((void)DecimalValue{i8{1}}.get<i16>(), testing::ExitedWithCode(101),
              "DecimalValue of width I8 read as I16");
}

TEST(DecimalValue, Pow10AndRescale) {
  // The i256 maximum is about 5.8 * 10^76, so 76 is the last exponent that works and 77 is the
  // first error.
  EXPECT_EQ(pow10_i256(0).value(), i256::one());
  EXPECT_EQ(pow10_i256(76).value(), *i256{10}.checked_pow(76));
  EXPECT_EQ(pow10_i256(77).error().message(), "decimal scale factor 10^77 cannot be represented in i256");

  // Raising the scale multiplies: 5 at scale 0 becomes 500 at scale 2, the same number.
  EXPECT_EQ(rescale_i256(i256{5}, 0, 2).value(), i256{500});
  // Lowering the scale divides, and only a zero remainder is accepted. 120 / 10 is exact, while
  // 125 / 10 would drop the 5 and is refused rather than rounded, for either sign.
  EXPECT_EQ(rescale_i256(i256{120}, 2, 1).value(), i256{12});
  EXPECT_EQ(rescale_i256(i256{-120}, 2, 1).value(), i256{-12});
  EXPECT_EQ(rescale_i256(i256{125}, 2, 1).error().message(),
            "Rescaling decimal value 125 from scale 2 to 1 would lose precision");
  EXPECT_EQ(rescale_i256(i256{-125}, 2, 1).error().message(),
            "Rescaling decimal value -125 from scale 2 to 1 would lose precision");
  // Zero and equal scales never compute a power, whatever the difference.
  EXPECT_EQ(rescale_i256(i256{}, 0, 120).value(), i256{});
  // Equal scales return the value unchanged, even at the lowest scale an 8-bit integer can hold.
  EXPECT_EQ(rescale_i256(i256{7}, -128, -128).value(), i256{7});
  EXPECT_EQ(rescale_i256(i256{1}, 0, 77).error().message(),
            "decimal scale factor 10^77 cannot be represented in i256");
  // The scale difference is taken wider than 8 bits.
  EXPECT_EQ(rescale_i256(i256{1}, -128, 127).error().message(),
            "decimal scale factor 10^255 cannot be represented in i256");
  // The difference 2 - (-3) is 5, so 1 becomes 10^5.
  EXPECT_EQ(rescale_i256(i256{1}, -3, 2).value(), i256{100000});
  // Here the factor 10^10 is representable but the product 10^80 is not, so the message differs
  // from the one for a power that is too large.
  EXPECT_EQ(rescale_i256(big("1" + std::string(70, '0')), 0, 10).error().message(),
            "Rescaling decimal from scale 0 to 10 overflows");
  // The factor 10^70 divides the value exactly, leaving -1 with its sign.
  EXPECT_EQ(rescale_i256(big("-1" + std::string(70, '0')), 70, 0).value(), i256{-1});
}

TEST(DecimalValue, FromI256PicksTheWidthOfThePrecision) {
  struct Row {
    std::int64_t value;
    std::uint8_t precision;
    DecimalType width;
  };
  // The rows sit on the limits: up to 2 digits fit 8 bits, 4 fit 16, 9 fit 32, 18 fit 64, 38 fit
  // 128 and 76 fit 256. The value 1 shows that the precision picks the width, not the size of the
  // number.
  const Row rows[] = {
      {99, 2, DecimalType::I8},    {999, 3, DecimalType::I16},   {-9999, 4, DecimalType::I16},
      {1, 9, DecimalType::I32},    {1, 10, DecimalType::I64},    {1, 18, DecimalType::I64},
      {1, 19, DecimalType::I128},  {1, 38, DecimalType::I128},   {1, 39, DecimalType::I256},
      {-1, 76, DecimalType::I256},
  };
  for (const auto& row : rows) {
    const auto v = DecimalValue::from_i256(i256{row.value}, DecimalDType(row.precision, 0));
    ASSERT_TRUE(v.ok()) << v.error();
    // The width needs its own check because the value comparison below passes at any width.
    EXPECT_EQ(v->decimal_type(), row.width) << int{row.precision};
    EXPECT_EQ(v->to_i256(), i256{row.value});
  }
  // 100 would fit the 8-bit storage of precision 2, but it has three digits, so the decimal bound
  // refuses it.
  const auto err = DecimalValue::from_i256(i256{100}, DecimalDType(2, 0));
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().kind(), ErrorKind::Other);
  EXPECT_EQ(err.error().message(), "decimal value decimal256(100) does not fit in precision of 2");
}

// One conversion: unscaled times 10^-scale is the number. Either expected is set, or error holds
// the full message.
struct ToPrimitiveCase {
  std::int64_t unscaled;
  std::int8_t scale;
  PType target;
  std::optional<PValue> expected;
  const char* error;
};

TEST(DecimalValue, ToPrimitive) {
  // Fractions truncate toward zero: 255 at scale 1 is 25.5 and gives 25. The range check sees the
  // number before truncation, so -0.5 is refused for u8 instead of becoming 0. A negative scale
  // multiplies: 3 at scale -2 is 300.
  const ToPrimitiveCase cases[] = {
      {255, 1, PType::U8, PValue{std::uint8_t{25}}, nullptr},
      {-255, 1, PType::I8, PValue{std::int8_t{-25}}, nullptr},
      {999, 2, PType::F64, PValue{9.99}, nullptr},
      {255, 0, PType::U8, PValue{std::uint8_t{255}}, nullptr},
      {256, 0, PType::U8, std::nullopt, "Decimal value 256 out of range for u8"},
      {-1, 0, PType::U8, std::nullopt, "Decimal value -1 out of range for u8"},
      {-1, 0, PType::I8, PValue{std::int8_t{-1}}, nullptr},
      {25, 1, PType::U8, PValue{std::uint8_t{2}}, nullptr},
      {-5, 1, PType::U8, std::nullopt, "Decimal value -0.5 out of range for u8"},
      {3, -2, PType::I32, PValue{std::int32_t{300}}, nullptr},
      {15, 1, PType::F16, PValue{f16::from_f32(1.5f)}, nullptr},
      {15, 1, PType::F32, PValue{1.5f}, nullptr},
      {std::numeric_limits<std::int64_t>::max(), 0, PType::I64,
       PValue{std::numeric_limits<std::int64_t>::max()}, nullptr},
      {std::numeric_limits<std::int64_t>::min(), 0, PType::I64,
       PValue{std::numeric_limits<std::int64_t>::min()}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} scale {} to {}", c.unscaled, c.scale, ptype_name(c.target)));
    const auto r = DecimalValue{c.unscaled}.to_primitive(c.scale, c.target);
    if (c.expected) {
      ASSERT_TRUE(r.ok()) << r.error();
      // Integer PValues of different widths compare equal by value, so the type has to be checked
      // apart from the value.
      EXPECT_EQ(r->ptype(), c.target);
      EXPECT_EQ(*r, *c.expected);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  // 2^64 as a double is the u64 bound itself: it clamps to the maximum.
  const auto top = DecimalValue{s128{1} << 64}.to_primitive(0, PType::U64);
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(top->get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  // 4096 is the gap between neighbouring doubles at 2^64, so this is the next double above the
  // bound and the first one refused.
  EXPECT_EQ(DecimalValue{(s128{1} << 64) + 4096}.to_primitive(0, PType::U64).error().message(),
            "Decimal value 18446744073709555712 out of range for u64");
  // 2^127 exceeds the signed 128-bit range, and the conversion fails even for a double, which
  // could hold that magnitude.
  EXPECT_EQ(DecimalValue{i256{1} << 127}.to_primitive(0, PType::F64).error().message(),
            "Decimal value too large to cast to primitive");
  // A negative scale of the full byte range still gives a finite double.
  EXPECT_EQ(DecimalValue{i8{1}}.to_primitive(-128, PType::F64)->get<double>(), 1e128);
}

TEST(DecimalValue, ToDecimal) {
  // 12 at scale 1 is 1.2, which is 120 at scale 2. Three digits need 16 bits, the width chosen
  // from the target's precision.
  const auto widened = DecimalValue{i16{12}}.to_decimal(1, DecimalDType(3, 2));
  ASSERT_TRUE(widened.ok());
  EXPECT_EQ(widened->decimal_type(), DecimalType::I16);
  EXPECT_EQ(widened->get<i16>(), 120);
  // Precision is checked after rescaling: 125 has three digits, but it becomes 1250 at scale 2.
  // The value appears as decimal256 because the rescaled number is held at that width.
  EXPECT_EQ(DecimalValue{i16{125}}.to_decimal(1, DecimalDType(3, 2)).error().message(),
            "decimal value decimal256(1250) does not fit in precision of 3");
  // 1.25 cannot be written with one decimal place, so the rescale fails before the precision is
  // considered.
  EXPECT_EQ(DecimalValue{i16{125}}.to_decimal(2, DecimalDType(3, 1)).error().message(),
            "Rescaling decimal value 125 from scale 2 to 1 would lose precision");
  // Narrowing the scale into a smaller precision picks the smaller width.
  const auto narrowed = DecimalValue{s128{12000}}.to_decimal(4, DecimalDType(2, 1));
  ASSERT_TRUE(narrowed.ok());
  EXPECT_EQ(narrowed->decimal_type(), DecimalType::I8);
  // 12000 at scale 4 is 1.2, or 12 at scale 1, so a 128-bit source ends up in 8 bits.
  EXPECT_EQ(narrowed->get<i8>(), 12);
}

}  // namespace
}  // namespace tarnel
