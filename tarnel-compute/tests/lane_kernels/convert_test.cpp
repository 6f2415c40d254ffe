// The conversion lane operations and their compiled kernels, for every
// ordered pair of primitive types, against a reference written from the
// rules (exact truncation in long double, std::in_range), plus the edge
// cases the rules single out.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include <tarnel/buffer/bit_buffer.hpp>
#include <tarnel/compute/lane_kernels/convert.hpp>

namespace tarnel::lane_kernels {
namespace {

template <class T>
constexpr bool is_half = std::is_same_v<T, f16>;
// The standard trait is false for `f16`, which is a class, so halves have to be added by hand.
template <class T>
constexpr bool is_floating = std::is_floating_point_v<T> || is_half<T>;

template <class T>
std::string type_name() {
  if constexpr (is_half<T>) return "f16";
  else if constexpr (std::is_floating_point_v<T>) return sizeof(T) == 4 ? "f32" : "f64";
  // Appended rather than `"i" + std::to_string(...)`: GCC 12 reports a false
  // -Wrestrict overlap for the inserting form.
  else return std::string(std::is_signed_v<T> ? "i" : "u").append(std::to_string(8 * sizeof(T)));
}

// Compares the bytes, because `==` would accept 0.0 for -0.0 and would reject a NaN even when its
// bits match.
template <class T>
bool same_bits(T a, T b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <class T>
std::string show(T v) {
  if constexpr (is_half<T>) return v.to_string();
  else if constexpr (std::is_floating_point_v<T>) return fmt::format("{}", v);
  else return std::to_string(v);
}

// A value as the float that tests it: halves widen exactly to f32 (a NaN made quiet).
template <class F>
auto widened(F x) {
  if constexpr (is_half<F>) {
    const float wide = x.to_f32();
    // Sets the top mantissa bit, which marks a NaN as quiet, and leaves the payload alone:
    // 0x7f802000 becomes 0x7fc02000.
    return std::isnan(wide) ? std::bit_cast<float>(std::bit_cast<uint32_t>(wide) | 0x0040'0000u) : wide;
  } else {
    return x;
  }
}

// The checked conversion by the rules; none when the lane fails.
template <class F, class T>
std::optional<T> reference_checked(F x) {
  // Comes first so that a cast to the same type hands back its input untouched, NaN bits included.
  if constexpr (std::is_same_v<F, T>) {
    return x;
  } else if constexpr (is_half<T>) {
    // Integers up to 2^53 are exact in f64, and larger ones are far beyond the half range and end
    // as infinity, so the step through f64 cannot change the result.
    if constexpr (std::is_integral_v<F>) return f16::from_f64(static_cast<double>(x));  // one rounding suffices for integers
    else return f16::from_f32(static_cast<float>(widened(x)));
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(widened(x));
  } else if constexpr (is_floating<F>) {
    // The x87 long double has a 64-bit significand and so holds the limits of the 64-bit integers
    // exactly. In f64 the maximum of uint64_t would round up to 2^64, and the range test below
    // would let 2^64 through.
    const long double g = widened(x);
    if (std::isnan(g)) return std::nullopt;
    // Truncation comes before the range test, so a fraction beyond the limit still passes: for
    // int8_t, -128.9 becomes -128 and is accepted, while -129.0 fails.
    const long double t = std::trunc(g);
    if (t < static_cast<long double>(std::numeric_limits<T>::min()) ||
        t > static_cast<long double>(std::numeric_limits<T>::max()))
      return std::nullopt;
    return static_cast<T>(t);
  } else {
    // Compares by value across signedness; a plain `<=` would turn -1 into a large unsigned
    // number.
    if (!std::in_range<T>(x)) return std::nullopt;
    return static_cast<T>(x);
  }
}

// The plain conversion: integers wrap, floats saturate, NaN gives 0.
template <class F, class T>
T reference_plain(F x) {
  if constexpr (is_floating<F> && std::is_integral_v<T>) {
    const long double g = widened(x);
    if (std::isnan(g)) return T(0);
    const long double t = std::trunc(g);
    // Clamping has to precede the cast, since converting a floating value outside the range of T
    // is undefined in C++.
    if (t < static_cast<long double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (t > static_cast<long double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(t);
  } else if constexpr (std::is_integral_v<F> && std::is_integral_v<T>) {
    return static_cast<T>(x);
  } else {
    // What is left is a conversion to a floating type, for which the checked reference has a value
    // for every input, so the optional is never empty here.
    return *reference_checked<F, T>(x);
  }
}

// Values of F worth converting: limits, the boundaries of every target type
// and their neighbours, fractions around them, specials and random ones.
template <class F>
std::vector<F> probe_values() {
  std::vector<F> out;
  // A fixed seed gives the same probes on every run, so a failing value can be reproduced.
  std::mt19937_64 rng(42);
  if constexpr (is_half<F>) {
    // There are just 65536 halves, so all of them are tried, every NaN pattern included.
    for (uint32_t bits = 0; bits <= 0xffff; ++bits) out.push_back(f16::from_bits(static_cast<uint16_t>(bits)));
  } else if constexpr (std::is_floating_point_v<F>) {
    std::vector<long double> anchors = {0.0L, 0.5L, 0.9L, 1.0L, 1.5L, 127.99L, 128.9L, 255.5L, 255.9L, 1e10L, 1e30L};
    // For each width, 2^bits and 2^(bits-1) are the first values past the unsigned and signed
    // maxima. For 8 bits this adds 256, 128, 129 and 255; the loop below adds their negatives.
    for (int bits : {8, 16, 32, 64}) {
      anchors.push_back(std::ldexp(1.0L, bits));
      anchors.push_back(std::ldexp(1.0L, bits - 1));
      anchors.push_back(std::ldexp(1.0L, bits - 1) + 1);
      anchors.push_back(std::ldexp(1.0L, bits) - 1);
    }
    for (long double a : anchors) {
      for (long double v : {a, -a}) {
        const F f = static_cast<F>(v);
        // Both kinds of neighbour are needed. Near 2^63 an f32 cannot represent a step of 0.5 or
        // 1, so `f - 1` gives `f` again, and only `nextafter` reaches the value below, 2^63 -
        // 2^39.
        for (F g : {f, std::nextafter(f, std::numeric_limits<F>::infinity()),
                    std::nextafter(f, -std::numeric_limits<F>::infinity()), f + F(0.5), f - F(0.5), f + F(1),
                    f - F(1)})
          out.push_back(g);
      }
    }
    for (F s : {std::numeric_limits<F>::infinity(), -std::numeric_limits<F>::infinity(),
                std::numeric_limits<F>::quiet_NaN(), -std::numeric_limits<F>::quiet_NaN(), std::numeric_limits<F>::max(),
                std::numeric_limits<F>::lowest(), std::numeric_limits<F>::denorm_min(), F(-0.0), F(65504), F(65519),
                F(65520), F(2049), F(2051), F(1.0 + std::ldexp(1.0, -11) + std::ldexp(1.0, -40))})
      out.push_back(s);
    // The wide range goes past the 64-bit limits (about 1.8e19) on both sides; the small one
    // surrounds the 16-bit limits and the largest finite half, 65504.
    std::uniform_real_distribution<double> wide(-1e20, 1e20);
    std::uniform_real_distribution<double> small(-70000, 70000);
    for (int i = 0; i < 2000; ++i) {
      out.push_back(static_cast<F>(wide(rng)));
      out.push_back(static_cast<F>(small(rng)));
      using Bits = std::conditional_t<sizeof(F) == 4, uint32_t, uint64_t>;
      // Random bit patterns reach what the two ranges hardly ever produce: subnormals, huge
      // exponents and NaNs with odd payloads.
      out.push_back(std::bit_cast<F>(static_cast<Bits>(rng())));
    }
  } else {
    using L = std::numeric_limits<F>;
    for (long double a : {0.0L, 1.0L, 127.0L, 128.0L, 255.0L, 256.0L, 32767.0L, 32768.0L, 65535.0L, 65536.0L,
                          65519.0L, 65520.0L, 2049.0L, 2051.0L, 16777217.0L, 2147483647.0L, 2147483648.0L,
                          4294967295.0L, 4294967296.0L, 9223372036854775807.0L, 9223372036854775808.0L}) {
      // The bounds are tested in long double before the cast, so a candidate that F cannot hold is
      // dropped instead of being converted out of range.
      for (long double v : {a, a + 1, -a, -a - 1})
        if (v >= static_cast<long double>(L::min()) && v <= static_cast<long double>(L::max()))
          out.push_back(static_cast<F>(v));
    }
    out.push_back(L::min());
    out.push_back(L::max());
    for (int i = 0; i < 4000; ++i) {
      out.push_back(static_cast<F>(rng()));
      // Gives -300 to 299, which straddles the limits of both 8-bit types; the full-width random
      // values above seldom land there for wide F.
      out.push_back(static_cast<F>(static_cast<int64_t>(rng() % 600) - 300));
    }
  }
  return out;
}

// Runs one pair through all its forms. The reference supplies the expected value of each probe,
// the first failing index and a mask of the passing lanes; the single-lane operations, the kernels
// with a separate output and, for types of equal width, the in-place kernels are then held against
// them.
template <class F, class T>
void check_pair() {
  SCOPED_TRACE(type_name<F>() + " to " + type_name<T>());
  const std::vector<F> values = probe_values<F>();
  const size_t n = values.size();

  // Lane operations against the reference.
  std::unique_ptr<bool[]> passes(new bool[n]);
  std::optional<uint64_t> first_failure;
  for (size_t i = 0; i < n; ++i) {
    const std::optional<T> want = reference_checked<F, T>(values[i]);
    const Checked<T> got = CheckedCast<F, T>{}(values[i]);
    passes[i] = want.has_value();
    if (!want && !first_failure) first_failure = i;
    ASSERT_EQ(got.failed, !want.has_value()) << show(values[i]);
    // A failing lane must carry zero as well as the flag, because the kernels store its value too.
    ASSERT_TRUE(same_bits(got.value, want.value_or(T{}))) << show(values[i]) << " gave " << show(got.value);
    const T plain = PlainCast<F, T>{}(values[i]);
    ASSERT_TRUE(same_bits(plain, reference_plain<F, T>(values[i]))) << show(values[i]) << " gave " << show(plain);
  }
  // An operation that declares it cannot fail must not have met a failing probe.
  if constexpr (!CheckedCast<F, T>::can_fail) {
    ASSERT_FALSE(first_failure.has_value());
  }

  // The compiled kernels, including the chunk-wise half-float paths.
  std::vector<T> out(n);
  // The flags live in a bool array because the packed bits of a `std::vector<bool>` cannot be
  // viewed as a span of bool.
  const BitBuffer mask = BitBuffer::from_bools(std::span<const bool>(passes.get(), n));
  // With the failing lanes masked out the kernel runs to the end, so every output lane can be
  // compared, including the zeros at the failing ones.
  ASSERT_EQ((try_convert_into_masked<F, T>(values, mask, out)), std::nullopt);
  for (size_t i = 0; i < n; ++i)
    ASSERT_TRUE(same_bits(out[i], reference_checked<F, T>(values[i]).value_or(T{}))) << show(values[i]);
  // Only the returned index is checked: after a failure the kernel leaves the later lanes
  // unconverted. The plain call below then overwrites all of `out`.
  ASSERT_EQ((try_convert_into<F, T>(values, out)), first_failure);
  convert_into<F, T>(values, out);
  for (size_t i = 0; i < n; ++i) ASSERT_TRUE(same_bits(out[i], reference_plain<F, T>(values[i]))) << show(values[i]);

  if constexpr (sizeof(F) == sizeof(T)) {
    // Each in-place kernel gets a fresh copy, as it destroys the source values.
    ReinterpretSink<F, T> masked(BufferMut<F>::copy_from(values));
    ASSERT_EQ((try_convert_in_place_masked<F, T>(masked, mask)), std::nullopt);
    const Buffer<T> converted = std::move(masked).into_buffer();
    for (size_t i = 0; i < n; ++i)
      ASSERT_TRUE(same_bits(converted[i], reference_checked<F, T>(values[i]).value_or(T{}))) << show(values[i]);
    ReinterpretSink<F, T> checked(BufferMut<F>::copy_from(values));
    // This sink is not turned into a buffer, since after a failure its later lanes may still hold
    // values of F.
    ASSERT_EQ((try_convert_in_place<F, T>(checked)), first_failure);
    ReinterpretSink<F, T> plain(BufferMut<F>::copy_from(values));
    convert_in_place<F, T>(plain);
    const Buffer<T> plain_out = std::move(plain).into_buffer();
    for (size_t i = 0; i < n; ++i)
      ASSERT_TRUE(same_bits(plain_out[i], reference_plain<F, T>(values[i]))) << show(values[i]);
  }
}

TEST(ConvertLanes, EveryPairAgainstTheRules) {
#define TN_CHECK_PAIR(F, T) check_pair<F, T>();
  TN_LANE_CAST_PAIRS(TN_CHECK_PAIR)
#undef TN_CHECK_PAIR
}

// The cases the rules single out; none means the lane fails (and stores 0).
template <class F, class T>
void expect_cast(F x, std::optional<T> expected) {
  SCOPED_TRACE(type_name<F>() + " to " + type_name<T>() + ": " + show(x));
  const Checked<T> got = CheckedCast<F, T>{}(x);
  // An empty `expected` asks for two things: the flag set, and a stored value of zero.
  EXPECT_EQ(got.failed, !expected.has_value());
  EXPECT_TRUE(same_bits(got.value, expected.value_or(T{}))) << show(got.value);
}

TEST(ConvertLanes, SingledOutCases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  expect_cast<double, int8_t>(-128.9, -128);
  expect_cast<double, int8_t>(127.99, 127);
  expect_cast<double, int8_t>(-129.0, std::nullopt);
  expect_cast<double, int8_t>(128.0, std::nullopt);
  expect_cast<double, int8_t>(nan, std::nullopt);
  expect_cast<double, int8_t>(-0.0, 0);
  expect_cast<float, uint8_t>(-0.5f, 0);
  expect_cast<float, uint8_t>(-0.9f, 0);
  expect_cast<float, uint8_t>(-1.0f, std::nullopt);
  expect_cast<float, uint8_t>(255.5f, 255);
  expect_cast<float, uint8_t>(256.0f, std::nullopt);
  expect_cast<float, uint8_t>(inf, std::nullopt);
  expect_cast<float, int32_t>(-2147483648.0f, std::numeric_limits<int32_t>::min());
  expect_cast<float, int32_t>(2147483648.0f, std::nullopt);
  // The fraction is dropped first, leaving exactly the minimum of int32_t; the next line is a
  // whole unit lower and fails.
  expect_cast<double, int32_t>(-2147483648.9, std::numeric_limits<int32_t>::min());
  expect_cast<double, int32_t>(-2147483649.0, std::nullopt);
  expect_cast<int32_t, uint32_t>(-1, std::nullopt);
  expect_cast<uint32_t, int32_t>(2147483648u, std::nullopt);
  expect_cast<uint32_t, int32_t>(2147483647u, 2147483647);
  expect_cast<int16_t, uint8_t>(-1, std::nullopt);
  expect_cast<int16_t, uint8_t>(256, std::nullopt);
  expect_cast<int16_t, uint8_t>(255, 255);
  expect_cast<uint16_t, int16_t>(40000, std::nullopt);
  expect_cast<int16_t, uint16_t>(-1, std::nullopt);
  expect_cast<uint64_t, int64_t>(9223372036854775808u, std::nullopt);
  expect_cast<int64_t, uint64_t>(-1, std::nullopt);
  expect_cast<int64_t, uint8_t>(256, std::nullopt);
  expect_cast<uint64_t, uint8_t>(256, std::nullopt);
  expect_cast<f16, int64_t>(f16::max(), 65504);
  expect_cast<f16, int64_t>(f16::infinity(), std::nullopt);
  expect_cast<f16, int64_t>(f16::neg_infinity(), std::nullopt);
  expect_cast<f16, int64_t>(f16::nan(), std::nullopt);
  expect_cast<f16, uint16_t>(f16::max(), 65504);
  expect_cast<f16, uint16_t>(f16::infinity(), std::nullopt);
  expect_cast<f16, uint16_t>(f16::from_f32(-1.0f), std::nullopt);
  expect_cast<f16, uint16_t>(f16::from_f32(-0.5f), 0);
  expect_cast<f16, uint32_t>(f16::from_f32(-0.5f), 0);
  expect_cast<f16, uint32_t>(f16::nan(), std::nullopt);
  expect_cast<double, f16>(1.0e10, f16::infinity());
  // The f64 goes through f32, which drops the 2^-40. That leaves a tie between 1 and the next
  // half, and the tie goes to the even one, 1. Rounding once from f64 would give the upper
  // neighbour.
  expect_cast<double, f16>(1.0 + std::ldexp(1.0, -11) + std::ldexp(1.0, -40), f16::one());
  // 65520 lies midway between 65504, the largest finite half, and 65536, the next step. Anything
  // below it rounds down, and the tie itself goes to infinity.
  expect_cast<float, f16>(65519.0f, f16::max());
  expect_cast<float, f16>(65520.0f, f16::infinity());
  // 2^24 + 1 needs 25 significant bits and f32 has 24, so the tie goes to the even neighbour.
  // Rounding is not a failure.
  expect_cast<uint32_t, float>(16777217u, 16777216.0f);
  expect_cast<int32_t, f16>(65519, f16::max());
  expect_cast<int32_t, f16>(65520, f16::infinity());
  expect_cast<int32_t, f16>(-65520, f16::neg_infinity());
  expect_cast<uint32_t, f16>(65520u, f16::infinity());
  // Halves are 2 apart here: 2049 is a tie between 2048 and 2050, and 2051 one between 2050 and
  // 2052. The even significand wins, once downwards and once upwards.
  expect_cast<uint16_t, f16>(2049, f16::from_f32(2048.0f));
  expect_cast<uint16_t, f16>(2051, f16::from_f32(2052.0f));
  expect_cast<uint16_t, f16>(65535, f16::infinity());
  expect_cast<uint64_t, double>(std::numeric_limits<uint64_t>::max(), 18446744073709551616.0);
  expect_cast<int8_t, uint64_t>(-1, std::nullopt);
  expect_cast<int8_t, uint64_t>(5, 5);
  // Kept apart from `expect_cast`, which compares bits: here any NaN will do, whatever its
  // payload.
  const Checked<f16> nan_half = CheckedCast<float, f16>{}(std::numeric_limits<float>::quiet_NaN());
  EXPECT_FALSE(nan_half.failed);
  EXPECT_TRUE(nan_half.value.is_nan());
}

TEST(ConvertLanes, PlainCastSaturatesAndWraps) {
  EXPECT_EQ((PlainCast<double, int8_t>{}(1000.0)), 127);
  EXPECT_EQ((PlainCast<double, int8_t>{}(-1000.0)), -128);
  EXPECT_EQ((PlainCast<double, uint8_t>{}(-5.0)), 0);
  EXPECT_EQ((PlainCast<double, uint64_t>{}(1e30)), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ((PlainCast<float, int64_t>{}(-std::numeric_limits<float>::infinity())), std::numeric_limits<int64_t>::min());
  EXPECT_EQ((PlainCast<double, int32_t>{}(std::numeric_limits<double>::quiet_NaN())), 0);
  // Integers keep their low bits, where the floating sources above clamp to the limit.
  EXPECT_EQ((PlainCast<int32_t, uint8_t>{}(0x1234)), 0x34);
  EXPECT_EQ((PlainCast<int16_t, uint16_t>{}(-1)), 0xffff);
}

// Both half-float paths give the same bits: every half widened, and every
// rounding boundary around every half (the values, the midpoints to their
// neighbours and one ulp either side of those) narrowed.
TEST(F16Lanes, HardwareAndSoftwareAgree) {
  // The hardware path is named explicitly below and would hit an illegal instruction on a CPU
  // without it.
  if (!f16_hardware_detected()) GTEST_SKIP() << "no half-precision instructions";
  std::vector<f16> halves(65536);
  for (uint32_t b = 0; b <= 0xffff; ++b) halves[b] = f16::from_bits(static_cast<uint16_t>(b));
  std::vector<float> soft(halves.size()), hard(halves.size());
  widen_f16_with(F16Path::Software, halves.data(), soft.data(), halves.size());
  widen_f16_with(F16Path::Hardware, halves.data(), hard.data(), halves.size());
  for (size_t i = 0; i < halves.size(); ++i) {
    ASSERT_TRUE(same_bits(soft[i], hard[i])) << i;
  }

  std::vector<float> floats;
  // Consecutive bit patterns are neighbouring halves, so each step covers one rounding interval;
  // in the negative half of the range `next` is the smaller of the two.
  for (size_t i = 0; i + 1 < halves.size(); ++i) {
    const float v = halves[i].to_f32();
    const float next = halves[i + 1].to_f32();
    if (std::isnan(v)) continue;
    floats.push_back(v);
    // After 65504 (0x7bff) comes infinity, which would make the midpoint infinite. The overflow
    // boundary at 65520 is covered by the fixed list below.
    if (!std::isnan(next) && !std::isinf(v) && (halves[i].to_bits() & 0x7fff) != 0x7bff && i != 0x7fff) {
      // The midpoint is exact, as f32 has 13 more mantissa bits than a half: between 1.0 and
      // 1.0009765625 it is 1.00048828125. It tests the tie, and the floats on either side must
      // round to different halves.
      const float mid = v + (next - v) / 2;
      for (float m : {mid, std::nextafter(mid, 1e30f), std::nextafter(mid, -1e30f)}) floats.push_back(m);
    }
  }
  std::mt19937 rng(3);
  // Random patterns add NaN payloads and magnitudes far outside the half range, which must agree
  // bit for bit as well.
  for (int i = 0; i < 200000; ++i) floats.push_back(std::bit_cast<float>(static_cast<uint32_t>(rng())));
  for (float big : {65504.0f, 65519.0f, 65519.99f, 65520.0f, 1e10f, std::numeric_limits<float>::max()})
    for (float s : {big, -big}) floats.push_back(s);
  std::vector<f16> soft_n(floats.size()), hard_n(floats.size());
  narrow_to_f16_with(F16Path::Software, floats.data(), soft_n.data(), floats.size());
  narrow_to_f16_with(F16Path::Hardware, floats.data(), hard_n.data(), floats.size());
  for (size_t i = 0; i < floats.size(); ++i)
    ASSERT_EQ(soft_n[i].to_bits(), hard_n[i].to_bits()) << std::bit_cast<uint32_t>(floats[i]);
}

}  // namespace
}  // namespace tarnel::lane_kernels
