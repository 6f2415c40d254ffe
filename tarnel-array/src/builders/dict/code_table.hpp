#pragma once
// The lookup table of the dictionary builders: open addressing over codes.
// The key of a code lives in the dictionary itself, so the table keeps only
// each entry's hash (compared before the key is) and its code.

#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

namespace tarnel::dict_detail {

// No code: the value is not in the table, or the dictionary has no room for
// it. A plain word rather than an optional, which the per-row loops would
// write and read back in halves through memory.
constexpr uint64_t kNoCode = std::numeric_limits<uint64_t>::max();

class CodeTable {
 public:
  // The code whose entry `same(code)` accepts among those with `hash`, or kNoCode.
  template <class Same>
  uint64_t find(uint64_t hash, Same&& same) const {
    if (slots_.empty()) return kNoCode;
    const uint64_t mask = slots_.size() - 1;
    for (uint64_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.code_plus_one == 0) return kNoCode;
      if (slot.hash == hash && same(slot.code_plus_one - 1)) return slot.code_plus_one - 1;
    }
  }

  // `code` must not be present.
  void insert(uint64_t hash, uint64_t code) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    place(hash, code + 1);
    ++count_;
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    uint64_t code_plus_one = 0;  // 0: empty
  };

  void place(uint64_t hash, uint64_t code_plus_one) {
    const uint64_t mask = slots_.size() - 1;
    uint64_t i = hash & mask;
    while (slots_[i].code_plus_one != 0) i = (i + 1) & mask;
    slots_[i] = Slot{hash, code_plus_one};
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    for (const Slot& s : old) {
      if (s.code_plus_one != 0) place(s.hash, s.code_plus_one);
    }
  }

  std::vector<Slot> slots_;
  uint64_t count_ = 0;
};

}  // namespace tarnel::dict_detail
