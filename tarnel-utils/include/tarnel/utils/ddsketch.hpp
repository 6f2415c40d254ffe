#pragma once
// A quantile sketch with a relative-error guarantee: every value lands in a
// logarithmic bucket whose bounds are within `relative_accuracy` of each
// other, so any quantile comes back within that relative error of a value
// that was added, in memory bounded by the bucket limit. Values whose
// magnitude is below `min_indexable` count as zero.
//
// When a sign's buckets would exceed the limit, the smallest magnitudes are
// merged into one bucket: high quantiles keep their accuracy, the lowest
// ones lose it first. Not thread-safe; callers lock.

#include <cstdint>
#include <optional>
#include <vector>

namespace tarnel {

class DDSketch {
 public:
  explicit DDSketch(double relative_accuracy = 0.01, uint32_t max_buckets_per_sign = 2048,
                    double min_indexable = 1e-9);

  // NaN is ignored: it has no rank.
  void add(double value);
  uint64_t count() const { return negative_.total + zero_count_ + positive_.total; }

  // The value of rank floor(q × (count − 1)), within the relative accuracy;
  // none when the sketch is empty or q lies outside [0, 1].
  std::optional<double> quantile(double q) const;

 private:
  // Counts of consecutive bucket keys starting at `min_key`.
  struct Buckets {
    std::vector<uint64_t> counts;
    int32_t min_key = 0;
    uint64_t total = 0;
    void add(int32_t key, uint32_t max_buckets);
  };

  int32_t key_of(double magnitude) const;
  double value_of(int32_t key) const;

  double gamma_;
  double log_gamma_;
  double min_indexable_;
  uint32_t max_buckets_;
  Buckets negative_;  // by magnitude
  Buckets positive_;
  uint64_t zero_count_ = 0;
};

}  // namespace tarnel
