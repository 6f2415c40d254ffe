#pragma once
// The lookup table of the string dictionary builder for values that fit a
// view: open addressing over the values' own two words, so a probe compares
// the key where it lands instead of reading the entry it names.

#include <cstdint>
#include <vector>

#include "code_table.hpp"
#include "tarnel/array/arrays/varbinview/inlined_words.hpp"

namespace tarnel::dict_detail {

class InlinedCodeTable {
 public:
  // The code of `key`, or kNoCode; `hash` is the key's.
  uint64_t find(const InlinedWords& key, uint64_t hash) const {
    if (slots_.empty()) return kNoCode;
    const uint64_t mask = slots_.size() - 1;
    for (uint64_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.code_plus_one == 0) return kNoCode;
      if (slot.key == key) return slot.code_plus_one - 1;
    }
  }

  // `key` must not be present.
  void insert(const InlinedWords& key, uint64_t hash, uint64_t code) {
    if ((count_ + 1) * 2 > slots_.size()) grow();
    place(Slot{key, hash, code + 1});
    ++count_;
  }

 private:
  struct Slot {
    InlinedWords key{0, 0};
    uint64_t hash = 0;          // kept for growing
    uint64_t code_plus_one = 0;  // 0: empty
  };

  void place(const Slot& slot) {
    const uint64_t mask = slots_.size() - 1;
    uint64_t i = slot.hash & mask;
    while (slots_[i].code_plus_one != 0) i = (i + 1) & mask;
    slots_[i] = slot;
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    for (const Slot& s : old) {
      if (s.code_plus_one != 0) place(s);
    }
  }

  std::vector<Slot> slots_;
  uint64_t count_ = 0;
};

}  // namespace tarnel::dict_detail
