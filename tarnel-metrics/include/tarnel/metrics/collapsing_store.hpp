#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnel {

// Counts per sketch key over one contiguous key range of at most `max_bins`
// bins. When a new key would widen the range beyond that, the lowest keys
// are merged into the lowest bin that remains, so memory stays bounded and
// the high end of the distribution keeps its accuracy.
class CollapsingLowestStore {
 public:
  explicit CollapsingLowestStore(std::size_t max_bins) noexcept : max_bins_{max_bins} {}

  void add(std::int32_t key);

  std::uint64_t count() const noexcept { return count_; }
  bool is_empty() const noexcept { return count_ == 0; }
  std::size_t bin_count() const noexcept { return bins_.size(); }
  // Whether low keys have been merged away (low quantiles lost accuracy).
  bool is_collapsed() const noexcept { return collapsed_; }

  // Key of the bin holding the rank-th (0-based) smallest key.
  // Requires rank < count().
  std::int32_t key_at_rank(std::uint64_t rank) const noexcept;

 private:
  std::int64_t max_key() const noexcept {
    return min_key_ + static_cast<std::int64_t>(bins_.size()) - 1;
  }
  // Rebuilds the bins over [new_min, new_max], merging keys below new_min
  // into its bin.
  void rebuild(std::int64_t new_min, std::int64_t new_max);

  std::size_t max_bins_;
  std::vector<std::uint64_t> bins_;  // bins_[i] counts key min_key_ + i
  std::int64_t min_key_ = 0;
  std::uint64_t count_ = 0;
  bool collapsed_ = false;
};

}  // namespace tarnel
