#pragma once
// The trainer's counts of neighbouring token pairs, one counter per index.
//
// Counters have 16 bits, so that the ones a round touches take half the cache
// lines (in a convert's threads most 32-bit pair counts missed the cache). A
// counter about to pass 65,535 restarts at 1 and `carried_` keeps the 65,535
// it passed on; a sample of about 64 KiB carries a few at most.
#include <cstdint>
#include <vector>

namespace tarnel::fsst {

class PairCounts {
 public:
  explicit PairCounts(size_t size) : counts_(size, 0) {}

  void add(uint32_t at) {
    const uint16_t before = counts_[at];
    counts_[at] = static_cast<uint16_t>(before + 1);
    if (before == 0) touched_.push_back(at);
    if (before == 0xFFFF) [[unlikely]] {
      counts_[at] = 1;
      carried_.push_back(at);
    }
  }
  uint64_t count(uint32_t at) const {
    uint64_t count = counts_[at];
    for (const uint32_t c : carried_) count += c == at ? 65535 : 0;
    return count;
  }
  // The indices counted at least once, in the order of their first count.
  const std::vector<uint32_t>& touched() const { return touched_; }
  // Only the touched counters are cleared: a round touches a few thousand.
  void clear() {
    for (const uint32_t at : touched_) counts_[at] = 0;
    touched_.clear();
    carried_.clear();
  }

 private:
  std::vector<uint16_t> counts_;
  std::vector<uint32_t> touched_;
  std::vector<uint32_t> carried_;
};

}  // namespace tarnel::fsst
