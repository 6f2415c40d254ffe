// Decimal storage integers to f64 times the caller's factor.

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <tarnel/buffer/bit_buffer.hpp>
#include <tarnel/compute/lane_kernels/scaled.hpp>
#include <tarnel/testing/stops.hpp>

namespace tarnel::lane_kernels {
namespace {

// Scale 2 gives 0.01 and scale -2 gives 100, each rounded to the nearest doubles pow can return.
double factor_for(int scale) { return std::pow(10.0, -scale); }

template <class F>
std::vector<double> scaled(const std::vector<F>& values, int scale) {
  // The cases below do not expect -1.0, so a lane left unwritten shows up.
  std::vector<double> out(values.size(), -1.0);
  scale_into_f64<F>(values, out, factor_for(scale));
  return out;
}

TEST(ScaleIntoF64, Cases) {
  EXPECT_TRUE(scaled<int32_t>({}, 2).empty());
  // Scale 0: the conversion alone; 2^53 + 1 rounds to 2^53.
  EXPECT_EQ(scaled<int64_t>({(int64_t{1} << 53) + 1}, 0), std::vector<double>{9007199254740992.0});
  EXPECT_EQ(scaled<int32_t>({7}, -2), std::vector<double>{700.0});
  // The factor is itself rounded: 3 * f64(0.1) is not 0.3.
  EXPECT_EQ(scaled<int16_t>({3}, 1), std::vector<double>{0.30000000000000004});
  // The lowest int8_t and int16_t have no positive counterpart of the same width, so a conversion
  // that negates first would go wrong here.
  EXPECT_EQ(scaled<int8_t>({-128}, 0), std::vector<double>{-128.0});
  EXPECT_EQ(scaled<int16_t>({-32768}, 0), std::vector<double>{-32768.0});
  // 10^30 does not fit a 64-bit literal, so it is built as 10^15 * 10^15.
  const __int128 e30 = static_cast<__int128>(1'000'000'000'000'000LL) * 1'000'000'000'000'000LL;
  EXPECT_EQ(scaled<__int128>({e30}, 0), std::vector<double>{1e30});
  EXPECT_EQ(scaled<i256>({i256(e30)}, 0), std::vector<double>{1e30});
  EXPECT_EQ(scaled<i256>({i256(e30)}, 2), std::vector<double>{1e30 * 0.01});
  // Scale -76 makes the factor 10^76. The extremes are near 5.8e76 in size, so the products, near
  // 5.8e152, stay within a double's range.
  const std::vector<double> extremes = scaled<i256>({i256::max(), i256::min()}, -76);
  EXPECT_TRUE(std::isfinite(extremes[0]) && std::isfinite(extremes[1]));
  EXPECT_GT(extremes[0], 0.0);
}

template <class F>
void expect_masked_equals_unmasked(std::mt19937_64& rng) {
  for (size_t n : {0, 5, 64, 65, 300}) {
    std::vector<F> values(n);
    // std::vector<bool> packs its elements and has no array that a span could view; these chars
    // hold just 0 or 1.
    std::vector<char> bits(n);
    for (size_t i = 0; i < n; ++i) {
      if constexpr (std::is_same_v<F, i256>) values[i] = i256::from_parts(rng(), static_cast<__int128>(rng()) << 64);
      else values[i] = static_cast<F>(rng());
      bits[i] = static_cast<char>(rng() % 2);
    }
    const BitBuffer mask = BitBuffer::from_bools(std::span<const bool>(reinterpret_cast<const bool*>(bits.data()), n));
    std::vector<double> plain(n), masked(n);
    scale_into_f64<F>(values, plain, 0.001);
    scale_into_f64_masked<F>(values, mask, masked, 0.001);
    // About half the mask bits are clear, yet the outputs must be equal, so lanes under clear bits
    // are converted too.
    EXPECT_EQ(plain, masked);
    for (size_t i = 0; i < n; ++i) {
      // The comparison is exact: the kernel must convert first and then multiply once, with the
      // same rounding.
      if constexpr (std::is_same_v<F, i256>) ASSERT_EQ(plain[i], values[i].to_f64() * 0.001);
      else ASSERT_EQ(plain[i], static_cast<double>(values[i]) * 0.001);
    }
  }
}

TEST(ScaleIntoF64, MaskedConvertsEveryLaneLikeTheUnmaskedKernel) {
  // One generator serves all six types, so reordering the calls changes their values.
  std::mt19937_64 rng(11);
  expect_masked_equals_unmasked<int8_t>(rng);
  expect_masked_equals_unmasked<int16_t>(rng);
  expect_masked_equals_unmasked<int32_t>(rng);
  expect_masked_equals_unmasked<int64_t>(rng);
  expect_masked_equals_unmasked<__int128>(rng);
  expect_masked_equals_unmasked<i256>(rng);
}

TEST(ScaleIntoF64DeathTest, LengthMismatchStops) {
  const std::vector<int32_t> values(2);
  std::vector<double> out(3);
  EXPECT_STOPS(scale_into_f64<int32_t>(values, out, 1.0),
               "assertion `left == right` failed: out must have the same length as values\n  left: 3\n right: 2");
}

}  // namespace
}  // namespace tarnel::lane_kernels
