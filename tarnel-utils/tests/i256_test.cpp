/*
 * Checks 256-bit signed arithmetic in three ways: fixed values at the ends of the range,
 * comparison with the compiler's __int128, and identities that need no second implementation. Gen
 * supplies the random operands from a fixed seed, so a failure can be reproduced with the same
 * build. Many expected values are built with parse and pow2, so a mistake in from_string or the
 * left shift can surface in tests of other operations.
 */
#include "tarnel/utils/i256.hpp"

#include <cmath>
#include <random>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tarnel/utils/debug.hpp"

namespace tarnel {
namespace {

using s128 = __int128;
using u128 = unsigned __int128;

i256 parse(std::string_view text) { return tarnel_expect(i256::from_string(text), "test literal"); }
i256 pow2(unsigned n) { return i256::one() << n; }

// 2^255 - 1 and -2^255. The negative end is one larger in magnitude, so its digits do not fit as a
// positive i256 that is negated afterwards.
const char* const kMax = "57896044618658097711785492504343953926634992332820282019728792003956564819967";
const char* const kMin = "-57896044618658097711785492504343953926634992332820282019728792003956564819968";

// Random values spread over every magnitude, so carries and borrows cross
// both halves.
class Gen {
 public:
  // Keeps the top `bits` bits of a full-width value by a sign-keeping shift: bits = 9 shifts by
  // 247 and leaves a value in [-256, 255], while bits = 0 leaves 0 or -1.
  i256 any() {
    const unsigned bits = static_cast<unsigned>(rng_() % 257);
    i256 v = i256::from_parts(rng_u128(), static_cast<s128>(rng_u128()));
    return bits >= 256 ? v : (v >> (256 - bits));
  }
  s128 small() { return static_cast<s128>(rng_u128()) >> (rng_() % 128); }

 private:
  u128 rng_u128() { return (static_cast<u128>(rng_()) << 64) | rng_(); }
  std::mt19937_64 rng_{42};
};

TEST(I256, ConstantsTextAndBytes) {
  EXPECT_EQ(i256::max().to_string(), kMax);
  EXPECT_EQ(i256::min().to_string(), kMin);
  EXPECT_EQ(parse(kMax), i256::max());
  EXPECT_EQ(parse(kMin), i256::min());
  EXPECT_EQ(i256{}.to_string(), "0");
  EXPECT_EQ(i256{-1}.to_string(), "-1");
  EXPECT_EQ(parse("+00012"), i256{12});
  EXPECT_EQ(fmt::format("{}", i256{-12345}), "-12345");
  EXPECT_EQ(to_debug_string(i256{-7}), "i256(-7)");
  EXPECT_EQ(pow2(200).to_string(), "1606938044258990275541962092341162602522202993782792835301376");

  // In two's complement -2 is 0xfe in the lowest byte and sign fill above it; bit 128 is the
  // lowest bit of byte 16.
  const auto bytes = i256{-2}.to_le_bytes();
  EXPECT_EQ(bytes[0], 0xfe);
  for (std::size_t i = 1; i < 32; ++i) EXPECT_EQ(bytes[i], 0xff);
  EXPECT_EQ(pow2(128).to_le_bytes()[16], 1);
  Gen g;
  for (int i = 0; i < 1000; ++i) {
    const i256 v = g.any();
    ASSERT_EQ(i256::from_le_bytes(v.to_le_bytes()), v);
    ASSERT_EQ(parse(v.to_string()), v);
  }
}

TEST(I256, ParseErrors) {
  for (const char* bad : {"", "-", "+", "12a", " 1", "1 ", "0x10", "--1"}) {
    auto r = i256::from_string(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().kind(), ErrorKind::Other);
  }
  // One past each end of the range.
  EXPECT_EQ(i256::from_string("57896044618658097711785492504343953926634992332820282019728792003956564819968")
                .error()
                .message(),
            "cannot parse i256 from '57896044618658097711785492504343953926634992332820282019728792003956564819968'"
            ": out of range");
  EXPECT_FALSE(
      i256::from_string("-57896044618658097711785492504343953926634992332820282019728792003956564819969").ok());
  // 10^100 - 1 exceeds even 2^256, so overflow has to be noticed while digits accumulate, not from
  // the final value alone.
  EXPECT_FALSE(i256::from_string(std::string(100, '9')).ok());
}

TEST(I256, AgreesWithInt128WhereBothApply) {
  Gen g;
  for (int i = 0; i < 20000; ++i) {
    const s128 a = g.small(), b = g.small();
    const i256 x{a}, y{b};
    ASSERT_EQ(x <=> y, a <=> b);
    ASSERT_EQ(x.to_i128(), a);
    // Halves keep the sum and product of two 127-bit values inside int128.
    const s128 ha = a / 2, hb = b / 2;
    ASSERT_EQ((i256{ha} + i256{hb}).to_i128(), ha + hb);
    ASSERT_EQ((i256{ha} - i256{hb}).to_i128(), ha - hb);
    // The high 64 bits lie in [-2^63, 2^63 - 1], so their product is at most 2^126 in magnitude
    // and the reference multiplication cannot overflow.
    const s128 qa = a >> 64, qb = b >> 64;
    ASSERT_EQ((i256{qa} * i256{qb}).to_i128(), qa * qb);
    if (b != 0) {
      ASSERT_EQ((x / y).to_i128(), a / b);
      ASSERT_EQ((x % y).to_i128(), a % b);
    }
    // Cycles through 0 to 127, since shifting a built-in 128-bit integer by 128 or more is
    // undefined.
    const unsigned n = static_cast<unsigned>(i % 128);
    ASSERT_EQ((x >> n).to_i128(), a >> n);
  }
}

TEST(I256, DivisionIdentityOnWideValues) {
  Gen g;
  for (int i = 0; i < 5000; ++i) {
    const i256 a = g.any(), b = g.any();
    // These are the pairs for which the checked forms return nullopt, which must not be
    // dereferenced below.
    if (b.is_zero() || (a == i256::min() && b == i256{-1})) continue;
    const i256 q = *a.checked_div(b), r = *a.checked_rem(b);
    // The identity alone does not fix the rounding: -7 / 2 could be -3 rest -1 or -4 rest 1. The
    // bound on |r| and the sign check below leave only the first, truncating result.
    ASSERT_EQ(q * b + r, a) << a.to_string() << " / " << b.to_string();
    // min has no absolute value in range, so checked_abs would be empty for it.
    if (b != i256::min()) {
      ASSERT_LT(*r.checked_abs(), *b.checked_abs());
    }
    ASSERT_TRUE(r.is_zero() || r.is_negative() == a.is_negative());
  }
}

TEST(I256, CheckedArithmeticAtTheEdges) {
  EXPECT_EQ(i256::max().checked_add(i256::one()), std::nullopt);
  EXPECT_EQ(i256::min().checked_add(i256{-1}), std::nullopt);
  EXPECT_EQ(i256::max().checked_add(i256::min()), i256{-1});
  EXPECT_EQ(i256::min().checked_sub(i256::one()), std::nullopt);
  // 0 - min is 2^255, one too large, but -1 - min is exactly max. Subtraction done as a checked
  // negation followed by an addition would wrongly reject the second.
  EXPECT_EQ(i256{}.checked_sub(i256::min()), std::nullopt);
  EXPECT_EQ(i256{-1}.checked_sub(i256::min()), i256::max());
  EXPECT_EQ(i256::min().checked_neg(), std::nullopt);
  EXPECT_EQ(i256::min().checked_abs(), std::nullopt);

  // 2^128 * 2^127 = 2^255 overflows; its negation is exactly min.
  EXPECT_EQ(pow2(128).checked_mul(pow2(127)), std::nullopt);
  EXPECT_EQ((-pow2(128)).checked_mul(pow2(127)), i256::min());
  EXPECT_EQ(pow2(127).checked_mul(-pow2(128)), i256::min());
  EXPECT_EQ(i256::min().checked_mul(i256{-1}), std::nullopt);
  EXPECT_EQ(i256::min().checked_mul(i256::one()), i256::min());
  EXPECT_EQ(i256::max().checked_mul(i256{2}), std::nullopt);
  EXPECT_EQ(i256::max().checked_mul(i256{-1}), i256::min() + i256::one());
  EXPECT_EQ(pow2(200).checked_mul(pow2(60)), std::nullopt);
  EXPECT_EQ(pow2(200).checked_mul(pow2(54)), pow2(254));
  // Both operands inside int128 take the fast path; the extremes still fit.
  const i256 m127 = -pow2(127);
  EXPECT_EQ(m127.checked_mul(m127), pow2(254));

  EXPECT_EQ(i256::one().checked_div(i256{}), std::nullopt);
  EXPECT_EQ(i256::min().checked_div(i256{-1}), std::nullopt);
  EXPECT_EQ(i256::min().checked_rem(i256{-1}), std::nullopt);
  // The plain operators wrap where the checked ones return nullopt: the quotient 2^255 becomes min
  // again, and the remainder is 0.
  EXPECT_EQ(i256::min() / i256{-1}, i256::min());
  EXPECT_EQ(i256::min() % i256{-1}, i256{});
  EXPECT_EQ(i256{-7} / i256{2}, i256{-3});
  EXPECT_EQ(i256{-7} % i256{2}, i256{-1});
  EXPECT_EQ(i256::min() / i256::max(), i256{-1});
}

TEST(I256, CheckedPow) {
  EXPECT_EQ(i256{10}.checked_pow(0), i256::one());
  EXPECT_EQ(i256{}.checked_pow(0), i256::one());
  // 2^255 is about 5.79 * 10^76, so 10^76 is the last power of ten that fits.
  EXPECT_EQ(i256{10}.checked_pow(76)->to_string(), "1" + std::string(76, '0'));
  EXPECT_EQ(i256{10}.checked_pow(77), std::nullopt);
  EXPECT_EQ(i256{2}.checked_pow(254), pow2(254));
  EXPECT_EQ(i256{2}.checked_pow(255), std::nullopt);
  // Only the negative side reaches 2^255 in magnitude. With repeated squaring, the last factor
  // needed is 2^128; squaring it once more would overflow, and that must not turn this result into
  // nullopt.
  EXPECT_EQ(i256{-2}.checked_pow(255), i256::min());
  EXPECT_EQ(i256{-1}.checked_pow(1'000'001), i256{-1});
}

TEST(I256, ShiftsAndNarrowing) {
  // Counts of 256 and more are defined here, unlike for built-in integers: a right shift leaves
  // only sign bits, a left shift leaves zero.
  EXPECT_EQ(i256{-1} >> 300, i256{-1});
  EXPECT_EQ(i256{5} >> 300, i256{});
  EXPECT_EQ(i256::one() << 256, i256{});
  EXPECT_EQ(i256::min() >> 255, i256{-1});
  EXPECT_EQ((pow2(200) >> 72), pow2(128));
  EXPECT_EQ((pow2(130) >> 128), i256{4});
  EXPECT_EQ(i256{-8} >> 129, i256{-1});

  EXPECT_EQ(i256{127}.to<std::int8_t>(), std::int8_t{127});
  EXPECT_EQ(i256{128}.to<std::int8_t>(), std::nullopt);
  EXPECT_EQ(i256{-1}.to<std::uint64_t>(), std::nullopt);
  EXPECT_EQ(pow2(64).to_u64(), std::nullopt);
  // 2^127 is one above the int128 maximum, while -2^127 is its minimum and u128 still holds 2^127.
  EXPECT_EQ(pow2(127).to_i128(), std::nullopt);
  EXPECT_EQ((-pow2(127)).to_i128().has_value(), true);
  EXPECT_EQ(pow2(127).to<u128>().has_value(), true);
  EXPECT_EQ(i256{-1}.to<u128>(), std::nullopt);
  // Guards against sign extension in the constructor, which would turn the all-ones 64-bit value
  // into -1.
  EXPECT_EQ(i256{std::numeric_limits<std::uint64_t>::max()}.to_u64(), std::numeric_limits<std::uint64_t>::max());
}

TEST(I256, FloatConversion) {
  EXPECT_EQ(pow2(200).to_f64(), std::ldexp(1.0, 200));
  // Doubles just above 2^200 are 2^148 apart, so adding one is lost in rounding.
  EXPECT_EQ((pow2(200) + i256::one()).to_f64(), std::ldexp(1.0, 200));
  // (2^53 + 1) * 2^147 lies halfway between two doubles and goes to the even one;
  // one more unit below the kept bits breaks the tie upwards.
  const i256 tie = (pow2(53) + i256::one()) << 147;
  EXPECT_EQ(tie.to_f64(), std::ldexp(1.0, 200));
  EXPECT_EQ((tie + i256::one()).to_f64(), std::ldexp(1.0 + 0x1p-52, 200));
  EXPECT_EQ((-tie).to_f64(), -std::ldexp(1.0, 200));
  EXPECT_EQ(i256::min().to_f64(), -std::ldexp(1.0, 255));
  // max rounds up to 2^255, which from_f64 refuses below, so max does not survive a round trip
  // through double.
  EXPECT_EQ(i256::max().to_f64(), std::ldexp(1.0, 255));
  EXPECT_EQ(i256{-3}.to_f64(), -3.0);

  EXPECT_EQ(i256::from_f64(-2.9), i256{-2});
  EXPECT_EQ(i256::from_f64(0.5), i256{});
  EXPECT_EQ(i256::from_f64(std::ldexp(1.0, 200)), pow2(200));
  EXPECT_EQ(i256::from_f64(-std::ldexp(1.0, 255)), i256::min());
  EXPECT_EQ(i256::from_f64(std::ldexp(1.0, 255)), std::nullopt);
  EXPECT_EQ(i256::from_f64(NAN), std::nullopt);
  EXPECT_EQ(i256::from_f64(-INFINITY), std::nullopt);
  // A subnormal double, with no implicit leading one bit, still truncates to zero.
  EXPECT_EQ(i256::from_f64(0x1p-1060), i256{});
}

TEST(I256DeathTest, DivisionByZeroStops) {
  // EXPECT_EXIT runs the statement in a child process and matches both its exit code and its
  // stderr text.
  EXPECT_EXIT((void)(i256{1} / i256{}), testing::ExitedWithCode(101), "attempt to divide by zero");
  EXPECT_EXIT((void)(i256{1} % i256{}), testing::ExitedWithCode(101), "remainder with a divisor of zero");
}

}  // namespace
}  // namespace tarnel
