#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "tarnel/error/error.hpp"
#include "tarnel/metrics/collapsing_store.hpp"

namespace tarnel {

// Quantile sketch with relative accuracy: values fall into logarithmic bins
// of growth factor gamma = (1 + a) / (1 - a), so any estimate is within a
// fraction `a` of a value actually recorded at the asked rank. Positive and
// negative values keep separate stores keyed by magnitude; magnitudes at most
// `min_value` are counted as zeros. Not thread-safe.
class DDSketch {
 public:
  struct Config {
    double relative_accuracy = 0.01;
    std::size_t max_bins = 2048;  // per store
    double min_value = 1e-9;
  };

  DDSketch() : DDSketch(Config{}) {}
  explicit DDSketch(Config config);

  // Non-finite values are skipped: they have no bin, and letting one into
  // the sum or the extremes would poison every later reading.
  void add(double value);

  // The estimated q-quantile, none when nothing was recorded; an error when q
  // is outside [0, 1] or NaN.
  TarnelResult<std::optional<double>> quantile(double q) const;

  std::uint64_t count() const noexcept {
    return positive_.count() + negative_.count() + zero_count_;
  }
  bool is_empty() const noexcept { return count() == 0; }
  double min() const noexcept { return min_; }
  double max() const noexcept { return max_; }
  double sum() const noexcept { return sum_; }

  double relative_accuracy() const noexcept { return relative_accuracy_; }
  // Added to every bin index so the smallest distinguishable magnitude lands
  // on key 1.
  std::int32_t key_offset() const noexcept { return key_offset_; }
  const CollapsingLowestStore& positive_store() const noexcept { return positive_; }
  const CollapsingLowestStore& negative_store() const noexcept { return negative_; }

 private:
  std::int32_t key(double magnitude) const noexcept;
  double value(std::int32_t key) const noexcept;

  double relative_accuracy_;
  double gamma_;
  double ln_gamma_;
  double min_value_;
  std::int32_t key_offset_;
  CollapsingLowestStore positive_;
  CollapsingLowestStore negative_;
  std::uint64_t zero_count_ = 0;
  double min_ = std::numeric_limits<double>::infinity();
  double max_ = -std::numeric_limits<double>::infinity();
  double sum_ = 0.0;
};

}  // namespace tarnel
