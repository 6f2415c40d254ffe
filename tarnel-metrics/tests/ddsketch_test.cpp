/*
 * Checks that sketch quantiles stay within 1% of exact ones computed from sorted input. One helper
 * does this for data that fits in the bins; the later tests cover near-zero, non-finite and
 * out-of-range input, and data so wide that low bins merge. The merging tests check accuracy only
 * at quantiles away from the merged end.
 */
#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarnel/error/error.hpp"
#include "tarnel/metrics/ddsketch.hpp"

namespace tarnel {
namespace {

constexpr double kAccuracy = 0.01;
// Logarithms round; allow a hair beyond the nominal accuracy.
constexpr double kSlack = 1e-9;

// The value of rank floor(q * (n - 1)) among the values.
double exact_quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  // The cast truncates, which gives the floor: four values at q=0.5 give 1.5, so index 1, the
  // second smallest. The values must not be empty, since size() - 1 would wrap.
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

void expect_within_accuracy(const std::vector<double>& values, const std::string& name) {
  DDSketch sketch;
  for (double v : values) sketch.add(v);
  ASSERT_EQ(sketch.count(), values.size());
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  for (double q : {0.0, 0.001, 0.01, 0.1, 0.25, 0.5, 0.75, 0.9, 0.95, 0.99, 0.999, 1.0}) {
    const double exact = sorted[static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1))];
    // The outer result fails on a bad q and the inner optional is empty when nothing was recorded;
    // both are ruled out before the double dereference.
    const auto estimate = sketch.quantile(q);
    ASSERT_TRUE(estimate.ok());
    ASSERT_TRUE(estimate->has_value());
    // The bound scales with the exact value, so an exact 0 allows no error at all; the zeros in
    // small_ints are held to that.
    EXPECT_LE(std::fabs(**estimate - exact), std::fabs(exact) * (kAccuracy + kSlack))
        << name << " q=" << q << " exact=" << exact << " estimate=" << **estimate;
  }
}

TEST(DDSketch, QuantilesWithinRelativeAccuracy) {
  std::mt19937_64 rng{42};
  std::vector<double> uniform, lognormal, mixed_signs, durations, small_ints;
  std::uniform_real_distribution<double> u(0.0, 1000.0);
  std::lognormal_distribution<double> ln(0.0, 4.0);
  std::normal_distribution<double> normal(0.0, 50.0);
  std::exponential_distribution<double> expo(200.0);
  for (int i = 0; i < 20000; ++i) {
    uniform.push_back(u(rng));
    lognormal.push_back(ln(rng));
    mixed_signs.push_back(normal(rng));
    durations.push_back(expo(rng));
    small_ints.push_back(static_cast<double>(i % 7));  // many ties and zeros
  }
  expect_within_accuracy(uniform, "uniform");
  expect_within_accuracy(lognormal, "lognormal");
  expect_within_accuracy(mixed_signs, "mixed signs");
  expect_within_accuracy(durations, "durations");
  expect_within_accuracy(small_ints, "small ints");
  expect_within_accuracy({-5.0}, "single negative");
  // 2048 bins span about 17.8 decades; these fit in each store.
  expect_within_accuracy({1e15, -1e15, 3.0, -3.0}, "wide but within the bins");
}

TEST(DDSketch, TinyMagnitudesAreZeros) {
  DDSketch sketch;
  EXPECT_EQ(sketch.key_offset(), 1037);
  // 1e-9 itself counts as zero in both signs, yet still adds to count().
  for (double v : {1e-9, -1e-9, 5e-10, 0.0, -0.0}) sketch.add(v);
  EXPECT_EQ(sketch.count(), 5u);
  EXPECT_TRUE(sketch.positive_store().is_empty());
  EXPECT_TRUE(sketch.negative_store().is_empty());
  for (double q : {0.0, 0.5, 1.0}) EXPECT_EQ(**sketch.quantile(q), 0.0);
  // Just above the threshold is a value of its own.
  sketch.add(2e-9);
  // Six values now, so q=1.0 is rank 5, the one non-zero value above five zeros.
  EXPECT_NEAR(**sketch.quantile(1.0), 2e-9, 2e-9 * kAccuracy);
}

TEST(DDSketch, EmptyAndOutOfRange) {
  DDSketch sketch;
  EXPECT_TRUE(sketch.is_empty());
  EXPECT_EQ(*sketch.quantile(0.5), std::nullopt);
  // NaN compares false with everything, so a check written as q < 0 or q > 1 would let it through.
  for (double q : {-0.1, 1.5, std::nan("")}) {
    auto r = sketch.quantile(q);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidArgument);
  }
}

TEST(DDSketch, NonFiniteValuesAreSkipped) {
  DDSketch sketch;
  for (double v : {std::nan(""), HUGE_VAL, -HUGE_VAL}) sketch.add(v);
  EXPECT_TRUE(sketch.is_empty());
  sketch.add(4.0);
  EXPECT_EQ(sketch.count(), 1u);
  EXPECT_EQ(sketch.sum(), 4.0);
  EXPECT_EQ(sketch.min(), 4.0);
  EXPECT_EQ(sketch.max(), 4.0);
}

TEST(DDSketch, TracksSumAndExtremes) {
  DDSketch sketch;
  // An empty sketch starts from opposite infinities, so the first finite value replaces both.
  EXPECT_EQ(sketch.min(), HUGE_VAL);
  EXPECT_EQ(sketch.max(), -HUGE_VAL);
  for (double v : {3.0, -2.0, 10.0}) sketch.add(v);
  EXPECT_EQ(sketch.sum(), 11.0);
  EXPECT_EQ(sketch.min(), -2.0);
  EXPECT_EQ(sketch.max(), 10.0);
}

// Values spread over more magnitudes than 2048 bins cover (about 17.8
// decades): the lowest bins merge, memory stays bounded and the upper
// quantiles keep their accuracy.
TEST(DDSketch, WideRangeCollapsesLowestBins) {
  struct Case {
    std::string name;
    bool ascending;
  };
  for (const Case& c : {Case{"ascending", true}, Case{"descending", false}}) {
    std::vector<double> values;
    // Makes 207 values from 1e-8 to 9e14, nearly 23 decades. All lie above the zero threshold, so
    // none is counted as a zero.
    for (int e = -8; e <= 14; ++e) {
      for (int m = 1; m <= 9; ++m) values.push_back(m * std::pow(10.0, e));
    }
    // Descending input puts the top key in first, so later low keys must join the lowest bin;
    // ascending input makes the bins move up instead.
    if (!c.ascending) std::reverse(values.begin(), values.end());
    DDSketch sketch;
    for (double v : values) sketch.add(v);
    EXPECT_TRUE(sketch.positive_store().is_collapsed()) << c.name;
    EXPECT_EQ(sketch.positive_store().bin_count(), 2048u) << c.name;
    EXPECT_EQ(sketch.count(), values.size()) << c.name;
    // Rank 103 at q=0.5 is 5e3, far above the merged bins, which end near 1e-3.
    for (double q : {0.5, 0.9, 0.99, 1.0}) {
      const double exact = exact_quantile(values, q);
      EXPECT_LE(std::fabs(**sketch.quantile(q) - exact), exact * (kAccuracy + kSlack))
          << c.name << " q=" << q;
    }
    // The merged low end answers with the lowest bin that remains.
    EXPECT_GT(**sketch.quantile(0.0), 1e-5) << c.name;
  }
}

TEST(DDSketch, NegativeStoreCollapsesSmallestMagnitudes) {
  std::vector<double> values;
  for (int e = -8; e <= 14; ++e) values.push_back(-std::pow(10.0, e));
  DDSketch sketch;
  for (double v : values) sketch.add(v);
  EXPECT_TRUE(sketch.negative_store().is_collapsed());
  EXPECT_EQ(sketch.negative_store().bin_count(), 2048u);
  // The most negative values (lowest quantiles) stay accurate.
  for (double q : {0.0, 0.1, 0.5}) {
    // Sorted, the list starts at -1e14, so q=0.5 is rank 11 of 23, or -1e3, well clear of the
    // small magnitudes that merged.
    const double exact = exact_quantile(values, q);
    EXPECT_LE(std::fabs(**sketch.quantile(q) - exact), std::fabs(exact) * (kAccuracy + kSlack))
        << "q=" << q;
  }
}

}  // namespace
}  // namespace tarnel
