/*
 * Compares the sketch's quantiles with exact ones taken from the sorted input. Beyond the relative
 * error bound, the tests pin how near-zero values, NaN, an empty sketch and a small bucket limit
 * behave.
 */
#include "tarnel/utils/ddsketch.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace tarnel {
namespace {

// The exact answer the sketch approximates: the value at rank floor(q × (n − 1)).
double exact_quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(std::floor(q * static_cast<double>(values.size() - 1)))];
}

// The 1e-12 slack matters when the exact value is 0, where a purely relative bound would leave no
// room at all. ASSERT_TRUE returns from this helper before an empty optional is dereferenced.
void expect_within_accuracy(const DDSketch& sketch, const std::vector<double>& values, double q, double accuracy) {
  const double exact = exact_quantile(values, q);
  const std::optional<double> got = sketch.quantile(q);
  ASSERT_TRUE(got.has_value()) << "q=" << q;
  EXPECT_LE(std::fabs(*got - exact), accuracy * std::fabs(exact) + 1e-12) << "q=" << q << " exact=" << exact;
}

struct QuantileCase {
  const char* what;
  std::vector<double> values;
};

TEST(DDSketch, QuantilesStayWithinTheRelativeAccuracy) {
  std::vector<double> ramp;
  for (int i = 1; i <= 1000; ++i) ramp.push_back(i * 0.001);
  std::vector<double> wide;
  for (int i = -30; i <= 30; ++i) wide.push_back(std::pow(10.0, i / 5.0));
  const std::vector<QuantileCase> cases = {
      {"selectivities", ramp},
      {"six decades either way", wide},
      {"both signs and zeros", {-5, -1, 0, 0, 2, 8, -0.25, 1e6}},
      {"one value", {0.5}},
      {"ties", {0.3, 0.3, 0.3, 0.9}},
  };
  for (const QuantileCase& c : cases) {
    SCOPED_TRACE(c.what);
    DDSketch sketch;
    for (double v : c.values) sketch.add(v);
    EXPECT_EQ(sketch.count(), c.values.size());
    // The sketch is built with its defaults here, so this also pins a default accuracy of 1
    // percent.
    for (double q : {0.0, 0.1, 0.25, 0.5, 0.9, 1.0}) expect_within_accuracy(sketch, c.values, q, 0.01);
  }
}

TEST(DDSketch, TinyMagnitudesCountAsZero) {
  DDSketch sketch;
  sketch.add(1e-12);
  sketch.add(-1e-10);
  sketch.add(0.0);
  sketch.add(0.5);
  EXPECT_EQ(sketch.quantile(0.0), 0.0);
  // Rank floor(0.5 × 3) = 1 falls among the three values that count as zero; only rank 3 reaches
  // 0.5.
  EXPECT_EQ(sketch.quantile(0.5), 0.0);
  EXPECT_NEAR(*sketch.quantile(1.0), 0.5, 0.005);
}

TEST(DDSketch, EmptyNaNAndQuantilesOutsideTheUnitRangeGiveNothing) {
  DDSketch sketch;
  EXPECT_FALSE(sketch.quantile(0.5).has_value());
  sketch.add(std::numeric_limits<double>::quiet_NaN());
  // A NaN is dropped without being counted, so it cannot shift the ranks of later values.
  EXPECT_EQ(sketch.count(), 0u);
  sketch.add(1.0);
  EXPECT_FALSE(sketch.quantile(-0.1).has_value());
  EXPECT_FALSE(sketch.quantile(1.5).has_value());
  EXPECT_FALSE(sketch.quantile(std::numeric_limits<double>::quiet_NaN()).has_value());
}

// With few buckets the smallest magnitudes merge; high quantiles keep their
// accuracy and low ones can only move up, never below a value that was added.
TEST(DDSketch, BucketLimitMergesTheSmallestMagnitudes) {
  DDSketch sketch(0.01, 16);
  std::vector<double> values;
  // Neighbours differ by a factor of about 1.023, so 16 buckets of 1 percent accuracy cannot hold
  // all 1201 values apart.
  for (int i = 0; i <= 1200; ++i) values.push_back(std::pow(10.0, i / 100.0 - 6));  // 1e-6 .. 1e6
  for (double v : values) sketch.add(v);
  EXPECT_EQ(sketch.count(), values.size());
  expect_within_accuracy(sketch, values, 1.0, 0.01);
  // Rank floor(0.999 × 1200) = 1198 is the third largest value, well inside the range that the
  // merging leaves alone.
  expect_within_accuracy(sketch, values, 0.999, 0.01);
  EXPECT_GE(*sketch.quantile(0.0), values.front());
  EXPECT_LE(*sketch.quantile(0.0), *sketch.quantile(0.5));
}

}  // namespace
}  // namespace tarnel
