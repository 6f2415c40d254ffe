#include "tarnel/metrics/ddsketch.hpp"

#include <algorithm>
#include <cmath>


namespace tarnel {

DDSketch::DDSketch(Config config)
    : relative_accuracy_{config.relative_accuracy},
      gamma_{(1.0 + config.relative_accuracy) / (1.0 - config.relative_accuracy)},
      ln_gamma_{std::log(gamma_)},
      min_value_{config.min_value},
      key_offset_{static_cast<std::int32_t>(-std::ceil(std::log(config.min_value) / ln_gamma_)) + 1},
      positive_{config.max_bins},
      negative_{config.max_bins} {}

std::int32_t DDSketch::key(double magnitude) const noexcept {
  // magnitude is finite and above min_value, so the index is well inside int32.
  return static_cast<std::int32_t>(std::ceil(std::log(magnitude) / ln_gamma_)) + key_offset_;
}

double DDSketch::value(std::int32_t key) const noexcept {
  // Bin i holds (gamma^(i-1), gamma^i]; this point is within the relative
  // accuracy of both ends.
  return std::exp(static_cast<double>(key - key_offset_) * ln_gamma_) * 2.0 / (1.0 + gamma_);
}

void DDSketch::add(double v) {
  if (!std::isfinite(v)) return;
  if (v > min_value_) {
    positive_.add(key(v));
  } else if (v < -min_value_) {
    negative_.add(key(-v));
  } else {
    ++zero_count_;
  }
  min_ = std::min(min_, v);
  max_ = std::max(max_, v);
  sum_ += v;
}

TarnelResult<std::optional<double>> DDSketch::quantile(double q) const {
  if (!(q >= 0.0 && q <= 1.0)) {
    return TarnelError::invalid_argument(fmt::format("quantile {} is outside [0, 1]", q));
  }
  const std::uint64_t n = count();
  if (n == 0) return std::optional<double>{};
  const auto rank = static_cast<std::uint64_t>(q * static_cast<double>(n - 1));
  const std::uint64_t negatives = negative_.count();
  if (rank < negatives) {
    // Ascending values run through the negative store from its largest magnitude.
    return std::optional<double>{-value(negative_.key_at_rank(negatives - 1 - rank))};
  }
  if (rank < negatives + zero_count_) return std::optional<double>{0.0};
  return std::optional<double>{value(positive_.key_at_rank(rank - negatives - zero_count_))};
}

}  // namespace tarnel
