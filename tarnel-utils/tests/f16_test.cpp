/*
 * Checks the 16-bit float type bit by bit. Narrowing is compared with the compiler's _Float16 on
 * chosen values, around each rounding boundary and on random patterns, and widening is compared on
 * all 65536 patterns. The remaining tests cover ordering, arithmetic and text. Results are mostly
 * compared through to_bits, because comparing values would treat the two zeros as equal and a NaN
 * as different from itself.
 */
#include "tarnel/utils/f16.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tarnel/utils/debug.hpp"

namespace tarnel {
namespace {

static_assert(f16::from_f32(1.0f).to_bits() == 0x3c00, "conversions are usable at compile time");
static_assert(f16::from_bits(0x3c00).to_f32() == 1.0f);

// The compiler's own binary16 (software-rounded by the runtime library) serves
// as the reference for narrowing.
std::uint16_t reference_bits(float v) { return std::bit_cast<std::uint16_t>(static_cast<_Float16>(v)); }
// The overload for double narrows in one step; passing a double through float first would round it
// twice.
std::uint16_t reference_bits(double v) { return std::bit_cast<std::uint16_t>(static_cast<_Float16>(v)); }

// The test also casts value to float, so a value that sits on or beside a rounding boundary must
// be exact as a float.
struct NarrowCase {
  double value;
  std::uint16_t bits;
  const char* what;
};

TEST(F16, NarrowingCases) {
  // Near the top, neighbours are 32 apart, so the midpoint above 65504 is 65520. Below the normal
  // range the unit is 2^-24: 0x1.ffcp-15 is 1023.5 units, a tie that goes to the even 1024, which
  // is the pattern 0x0400. Likewise 1 + 3 × 2^-11 lies 1.5 steps above 1 and goes to the even step
  // 2.
  const NarrowCase cases[] = {
      {1.0, 0x3c00, "one"},
      {-2.0, 0xc000, "minus two"},
      {65504.0, 0x7bff, "largest finite"},
      {65519.0, 0x7bff, "just below the overflow midpoint"},
      {65520.0, 0x7c00, "overflow midpoint rounds to even, which is infinity"},
      {-65520.0, 0xfc00, "negative overflow"},
      {1e10, 0x7c00, "far overflow"},
      {0x1p-24, 0x0001, "smallest subnormal"},
      {0x1p-25, 0x0000, "half the smallest subnormal ties to even zero"},
      {0x1.000002p-25, 0x0001, "just above that half rounds up"},
      {-0x1p-26, 0x8000, "tiny negative keeps its sign"},
      {0x1.8p-24, 0x0002, "1.5 subnormal units tie to even 2"},
      {0x1.ffcp-15, 0x0400, "rounding carries from subnormal into the smallest normal"},
      {1.0 + 0x1p-11, 0x3c00, "tie between 1 and next rounds to even 1"},
      {1.0 + 3 * 0x1p-11, 0x3c02, "tie rounds up to even"},
      {1e-8, 0x0000, "underflow to zero"},
      {-0.0, 0x8000, "negative zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(f16::from_f64(c.value).to_bits(), c.bits);
    EXPECT_EQ(f16::from_f32(static_cast<float>(c.value)).to_bits(), c.bits);
  }
}

TEST(F16, InfinitiesAndNaNs) {
  EXPECT_EQ(f16::from_f32(std::numeric_limits<float>::infinity()).to_bits(), 0x7c00);
  EXPECT_EQ(f16::from_f64(-std::numeric_limits<double>::infinity()).to_bits(), 0xfc00);
  // NaN keeps its sign and top payload bits and becomes quiet.
  const float snan = std::bit_cast<float>(0xff80'2000u);  // signalling, payload bit 13 set
  // The payload bit 13 moves down to bit 0, and the quiet bit 0x200 is added: 0x8000, 0x7c00,
  // 0x200 and 1 make 0xfe01.
  EXPECT_EQ(f16::from_f32(snan).to_bits(), 0xfe01);
  const double qnan = std::bit_cast<double>(0x7ff8'0000'0000'0000ull);
  EXPECT_EQ(f16::from_f64(qnan).to_bits(), 0x7e00);
  EXPECT_TRUE(f16::nan().is_nan());
  EXPECT_TRUE(f16::infinity().is_infinite());
  EXPECT_FALSE(f16::infinity().is_finite());
  EXPECT_TRUE(f16::from_bits(0x0001).is_subnormal());
  EXPECT_TRUE(f16::min_positive().is_normal());
}

TEST(F16, WideningIsExactForEveryPattern) {
  for (std::uint32_t b = 0; b <= 0xffff; ++b) {
    const f16 h = f16::from_bits(static_cast<std::uint16_t>(b));
    const float f = h.to_f32();
    const float ref = static_cast<float>(std::bit_cast<_Float16>(static_cast<std::uint16_t>(b)));
    // NaNs are judged by kind and sign here, not against the bits of the reference.
    if (h.is_nan()) {
      ASSERT_TRUE(std::isnan(f)) << b;
      ASSERT_EQ(std::signbit(f), h.is_sign_negative()) << b;
      // Quiet NaNs (and every non-NaN) come back unchanged.
      if ((b & 0x200) != 0) {
        ASSERT_EQ(f16::from_f32(f).to_bits(), b) << b;
      }
      continue;
    }
    // Comparing bits instead of values keeps -0 from passing as +0.
    ASSERT_EQ(std::bit_cast<std::uint32_t>(f), std::bit_cast<std::uint32_t>(ref)) << b;
    ASSERT_EQ(f16::from_f32(f).to_bits(), b) << b;
    ASSERT_EQ(f16::from_f64(h.to_f64()).to_bits(), b) << b;
  }
}

TEST(F16, NarrowingAgreesWithReferenceNearEveryRoundingBoundary) {
  // For each pair of neighbouring finite f16 values, probe the midpoint and
  // its immediate f32 and f64 neighbours, where rounding errors would show.
  for (std::uint32_t b = 0; b < 0x7c00; ++b) {
    for (const std::uint32_t sign : {0u, 0x8000u}) {
      const double lo = f16::from_bits(static_cast<std::uint16_t>(b | sign)).to_f64();
      // The pattern after the largest finite value is infinity, which would give no usable
      // midpoint. With 65536 in its place, mid becomes 65520, the point where overflow starts.
      const double hi = b + 1 == 0x7c00 ? (sign ? -65536.0 : 65536.0)
                                         : f16::from_bits(static_cast<std::uint16_t>((b + 1) | sign)).to_f64();
      const double mid = (lo + hi) / 2;
      // This cast is exact: a midpoint needs at most one bit more than the 11 of an f16, and a
      // float holds 24.
      const float midf = static_cast<float>(mid);
      for (const float f : {midf, std::nextafter(midf, 0.0f), std::nextafter(midf, 1e30f * (sign ? -1 : 1))}) {
        ASSERT_EQ(f16::from_f32(f).to_bits(), reference_bits(f)) << fmt::format("{:a}", f);
      }
      // The double neighbours of mid would round back onto mid as floats. A from_f64 that went
      // through float would therefore see a false tie and fail here.
      for (const double d : {mid, std::nextafter(mid, 0.0), std::nextafter(mid, sign ? -1e300 : 1e300)}) {
        ASSERT_EQ(f16::from_f64(d).to_bits(), reference_bits(d)) << fmt::format("{:a}", d);
      }
    }
  }
}

TEST(F16, NarrowingAgreesWithReferenceOnRandomPatterns) {
  // The fixed seed makes each run draw the same patterns, so a failure can be repeated.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200000; ++i) {
    const auto f = std::bit_cast<float>(static_cast<std::uint32_t>(rng()));
    // About 41 of the 2048 double exponents lead to an f16 other than zero or infinity, so some
    // 4000 of the draws exercise real rounding.
    const auto d = std::bit_cast<double>(rng());
    if (!std::isnan(f)) {
      ASSERT_EQ(f16::from_f32(f).to_bits(), reference_bits(f)) << fmt::format("{:a}", f);
    }
    if (!std::isnan(d)) {
      ASSERT_EQ(f16::from_f64(d).to_bits(), reference_bits(d)) << fmt::format("{:a}", d);
    }
  }
}

TEST(F16, Ordering) {
  const f16 neg_nan = f16::from_bits(0xfe00), pos_nan = f16::nan();
  // total_cmp gives a strict order even where the operators do not: a NaN goes to the end that its
  // sign names, and -0 comes before +0. Only neighbours are compared, so the array must stay in
  // ascending order.
  const f16 ordered[] = {neg_nan, f16::neg_infinity(), f16::lowest(), -f16::one(), f16::neg_zero(),
                         f16::zero(), f16::min_positive_subnormal(), f16::one(), f16::max(), f16::infinity(),
                         pos_nan};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_EQ(ordered[i].total_cmp(ordered[i + 1]), std::strong_ordering::less) << i;
  }
  // IEEE comparisons: zeros are equal, NaN is unordered.
  EXPECT_TRUE(f16::zero() == f16::neg_zero());
  EXPECT_FALSE(pos_nan == pos_nan);
  EXPECT_EQ(pos_nan <=> f16::one(), std::partial_ordering::unordered);
  EXPECT_TRUE(f16::one() < f16::max());
}

TEST(F16, ArithmeticRoundsOnce) {
  EXPECT_EQ((f16::one() + f16::one()).to_f32(), 2.0f);
  // The sum 131008 is beyond the overflow point and becomes infinity.
  EXPECT_EQ((f16::max() + f16::max()).to_bits(), 0x7c00);
  // 1 + 2^-11 is a tie and goes to the even 1.
  EXPECT_EQ((f16::one() + f16::from_f32(0x1p-11f)).to_bits(), 0x3c00);
  EXPECT_EQ((-f16::one()).to_bits(), 0xbc00);
}

TEST(F16, Text) {
  EXPECT_EQ(f16::one().to_string(), "1");
  EXPECT_EQ(f16::from_f32(1.5f).to_string(), "1.5");
  EXPECT_EQ(f16::max().to_string(), "65504");
  EXPECT_EQ(f16::from_f32(0.1f).to_string(), "0.099975586");  // the f16 nearest 0.1, exactly in f32
  // The value 2^-24 is written out in full, as to_string uses no exponent here, with just enough
  // digits to identify it as a float.
  EXPECT_EQ(f16::min_positive_subnormal().to_string(), "0.000000059604645");
  EXPECT_EQ(f16::nan().to_string(), "NaN");
  EXPECT_EQ(f16::neg_infinity().to_string(), "-inf");
  EXPECT_EQ(f16::neg_zero().to_string(), "-0");
  EXPECT_EQ(fmt::format("{}", f16::from_f32(-2.5f)), "-2.5");
  // The debug form adds .0 to a whole number, while to_string prints a bare 1.
  EXPECT_EQ(to_debug_string(f16::one()), "1.0");
}

}  // namespace
}  // namespace tarnel
