/*
 * Keeps a dense array of counts, rebuilt whenever a key widens its range; once the bin limit is
 * reached, low keys fold into the lowest bin, and rank lookups walk up from there.
 */
#include "tarnel/metrics/collapsing_store.hpp"

#include <algorithm>

namespace tarnel {

void CollapsingLowestStore::add(std::int32_t key) {
  const std::int64_t k = key;
  const auto max_bins = static_cast<std::int64_t>(max_bins_);
  ++count_;
  if (bins_.empty()) {
    bins_.assign(1, 1);
    min_key_ = k;
    return;
  }
  if (k < min_key_) {
    // After a collapse the range already spans max_bins, so a lower key can no longer widen it.
    if (!collapsed_) {
      const std::int64_t wanted_min = std::max(k, max_key() - max_bins + 1);
      if (wanted_min < min_key_) rebuild(wanted_min, max_key());
      collapsed_ = wanted_min > k;
    }
    // Below a collapsed range: the lowest bin absorbs the value.
    ++bins_[static_cast<std::size_t>(std::max(k, min_key_) - min_key_)];
    return;
  }
  if (k > max_key()) {
    // With max_bins 4 and bins for 1..4, key 6 gives new_min 3, and rebuild moves the counts of 1
    // and 2 into 3.
    const std::int64_t new_min = std::max(min_key_, k - max_bins + 1);
    if (new_min > min_key_) collapsed_ = true;
    rebuild(new_min, k);
  }
  ++bins_[static_cast<std::size_t>(k - min_key_)];
}

void CollapsingLowestStore::rebuild(std::int64_t new_min, std::int64_t new_max) {
  std::vector<std::uint64_t> bins(static_cast<std::size_t>(new_max - new_min + 1), 0);
  for (std::size_t i = 0; i < bins_.size(); ++i) {
    const std::int64_t k = std::max(min_key_ + static_cast<std::int64_t>(i), new_min);
    bins[static_cast<std::size_t>(k - new_min)] += bins_[i];
  }
  bins_ = std::move(bins);
  min_key_ = new_min;
}

std::int32_t CollapsingLowestStore::key_at_rank(std::uint64_t rank) const noexcept {
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < bins_.size(); ++i) {
    seen += bins_[i];
    // Strict because rank is 0-based: counts {2, 0, 3} from key 10 give 12 for rank 2.
    if (seen > rank) return static_cast<std::int32_t>(min_key_ + static_cast<std::int64_t>(i));
  }
  return static_cast<std::int32_t>(max_key());
}

}  // namespace tarnel
