/*
 * Estimates quantiles of a stream of doubles by counting them in logarithmic buckets, so the error
 * is relative to the value and memory stays bounded. `add` sorts each value by sign into one of
 * two bucket stores, or into a plain count near zero, and `quantile` walks those counts in
 * ascending value order. A store that spans too many keys merges its smallest magnitudes, so
 * accuracy is lost there first.
 */
#include "tarnel/utils/ddsketch.hpp"

#include <algorithm>
#include <cmath>

namespace tarnel {

// `gamma_` is the ratio between a bucket's bounds: an accuracy of 0.01 gives 1.01 / 0.99, about
// 1.0202. A bucket limit of 0 is raised to 1.
DDSketch::DDSketch(double relative_accuracy, uint32_t max_buckets_per_sign, double min_indexable)
    : gamma_((1 + relative_accuracy) / (1 - relative_accuracy)),
      log_gamma_(std::log(gamma_)),
      min_indexable_(min_indexable),
      max_buckets_(std::max<uint32_t>(max_buckets_per_sign, 1)) {}

// The smallest k with γ^k >= magnitude. With γ = 2, a magnitude of 5 gives ceil(2.32) = 3, the
// bucket (4, 8].
int32_t DDSketch::key_of(double magnitude) const {
  return static_cast<int32_t>(std::ceil(std::log(magnitude) / log_gamma_));
}

// The point of bucket (γ^(k−1), γ^k] whose relative distance to both bounds is equal.
double DDSketch::value_of(int32_t key) const { return 2 * std::pow(gamma_, key) / (1 + gamma_); }

// `counts[i]` holds the count of key `min_key + i`, gaps included as zeros.
void DDSketch::Buckets::add(int32_t key, uint32_t max_buckets) {
  ++total;
  if (counts.empty()) {
    counts.push_back(1);
    min_key = key;
    return;
  }
  // Computed in 64 bits, because the distance between two 32-bit keys may not fit 32 bits.
  const int64_t max_key = int64_t{min_key} + static_cast<int64_t>(counts.size()) - 1;
  const int64_t lowest = std::min<int64_t>(key, min_key);
  const int64_t highest = std::max<int64_t>(key, max_key);
  if (highest - lowest + 1 > max_buckets) {
    // Keep the top `max_buckets` keys; everything below folds into the lowest kept one.
    const int64_t floor_key = highest - max_buckets + 1;
    // With a limit of 3 and keys 1 to 3 held, adding key 5 makes the floor 3: the old counts all
    // land in `kept[0]` and the new one in `kept[2]`.
    std::vector<uint64_t> kept(max_buckets, 0);
    for (size_t i = 0; i < counts.size(); ++i) {
      const int64_t k = std::max<int64_t>(int64_t{min_key} + static_cast<int64_t>(i), floor_key);
      kept[static_cast<size_t>(k - floor_key)] += counts[i];
    }
    counts = std::move(kept);
    min_key = static_cast<int32_t>(floor_key);
    // The new key may itself lie below the floor, and then counts in the lowest bucket.
    counts[static_cast<size_t>(std::max<int64_t>(key, floor_key) - floor_key)] += 1;
    return;
  }
  if (key < min_key) {
    counts.insert(counts.begin(), static_cast<size_t>(min_key - key), 0);
    min_key = key;
  } else if (key > max_key) {
    counts.resize(counts.size() + static_cast<size_t>(key - max_key), 0);
  }
  counts[static_cast<size_t>(key - min_key)] += 1;
}

void DDSketch::add(double value) {
  if (std::isnan(value)) return;
  const double magnitude = std::fabs(value);
  if (magnitude < min_indexable_) {
    ++zero_count_;
  } else if (value > 0) {
    positive_.add(key_of(magnitude), max_buckets_);
  } else {
    negative_.add(key_of(magnitude), max_buckets_);
  }
}

std::optional<double> DDSketch::quantile(double q) const {
  const uint64_t n = count();
  if (n == 0 || !(q >= 0 && q <= 1)) return std::nullopt;
  // A zero-based rank: q = 0.5 over 4 values gives floor(1.5) = 1, the second smallest. The first
  // bucket that brings `seen` above it holds that value.
  const auto rank = static_cast<uint64_t>(std::floor(q * static_cast<double>(n - 1)));
  uint64_t seen = 0;
  // Negative values in ascending order: largest magnitude first.
  for (size_t i = negative_.counts.size(); i-- > 0;) {
    seen += negative_.counts[i];
    if (seen > rank) return -value_of(negative_.min_key + static_cast<int32_t>(i));
  }
  seen += zero_count_;
  if (seen > rank) return 0.0;
  for (size_t i = 0; i < positive_.counts.size(); ++i) {
    seen += positive_.counts[i];
    if (seen > rank) return value_of(positive_.min_key + static_cast<int32_t>(i));
  }
  return value_of(positive_.min_key + static_cast<int32_t>(positive_.counts.size()) - 1);
}

}  // namespace tarnel
