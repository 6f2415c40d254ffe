#pragma once
// Counts of distinct keys (bit patterns) in one pass, open addressing with
// linear probing. The result comes out sorted by key, so nothing built from
// it depends on the hash.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>
#include "tarnel/utils/mix64.hpp"

namespace tarnel::compressor::stats_detail {

template <class K>
class DistinctCounter {
 public:
  explicit DistinctCounter(uint64_t expected) {
    uint64_t capacity = 16;
    while (capacity < std::min<uint64_t>(expected, 4096) * 2) capacity <<= 1;
    resize(capacity);
  }

  void add(K key) {
    if (key == 0) {
      zero_count_ += 1;
      return;
    }
    uint64_t slot = hash(key) & mask_;
    while (true) {
      Entry& e = table_[slot];
      if (e.count == 0) {
        e.key = key;
        e.count = 1;
        if (++used_ * 2 > table_.size()) grow();
        return;
      }
      if (e.key == key) {
        e.count += 1;
        return;
      }
      slot = (slot + 1) & mask_;
    }
  }

  uint64_t size() const { return used_ + (zero_count_ > 0 ? 1 : 0); }

  // (key, count) pairs ascending by key as K.
  std::vector<std::pair<K, uint64_t>> sorted() const {
    std::vector<std::pair<K, uint64_t>> out;
    out.reserve(size());
    if (zero_count_ > 0) out.emplace_back(K{0}, zero_count_);
    for (const Entry& e : table_) {
      if (e.count > 0) out.emplace_back(e.key, e.count);
    }
    if (out.size() < kRadixSortFrom || out.size() > UINT32_MAX) {
      std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    } else {
      radix_sort(out);
    }
    return out;
  }

 private:
  struct Entry {
    K key = 0;
    uint64_t count = 0;
  };

  // Sorting tens of thousands of keys by comparisons took a fifth of the
  // time of a timestamp column's statistics; by digits, a pass for each
  // digit in which the keys differ.
  static constexpr size_t kRadixSortFrom = 256;
  static constexpr unsigned kDigitBits = 11;
  static constexpr unsigned kDigits = (sizeof(K) * 8 + kDigitBits - 1) / kDigitBits;

  // Keys are distinct, so any stable sort gives the same order.
  static void radix_sort(std::vector<std::pair<K, uint64_t>>& items) {
    constexpr uint64_t kBuckets = uint64_t{1} << kDigitBits;
    std::vector<std::array<uint32_t, kBuckets>> counts(kDigits);
    for (auto& digit_counts : counts) digit_counts.fill(0);
    for (const auto& item : items) {
      const uint64_t key = item.first;
      for (unsigned d = 0; d < kDigits; ++d) ++counts[d][(key >> (d * kDigitBits)) & (kBuckets - 1)];
    }
    std::vector<std::pair<K, uint64_t>> scratch(items.size());
    for (unsigned d = 0; d < kDigits; ++d) {
      std::array<uint32_t, kBuckets>& starts = counts[d];
      // A digit every key shares moves nothing.
      if (std::find(starts.begin(), starts.end(), items.size()) != starts.end()) continue;
      uint32_t at = 0;
      for (uint32_t& start : starts) at += std::exchange(start, at);
      for (const auto& item : items) {
        scratch[starts[(static_cast<uint64_t>(item.first) >> (d * kDigitBits)) & (kBuckets - 1)]++] = item;
      }
      items.swap(scratch);
    }
  }

  static uint64_t hash(K key) { return mix64(static_cast<uint64_t>(key)); }

  void resize(uint64_t capacity) {
    table_.assign(capacity, Entry{});
    mask_ = capacity - 1;
  }

  void grow() {
    std::vector<Entry> old = std::move(table_);
    resize(old.size() * 2);
    used_ = 0;
    for (const Entry& e : old) {
      if (e.count == 0) continue;
      uint64_t slot = hash(e.key) & mask_;
      while (table_[slot].count != 0) slot = (slot + 1) & mask_;
      table_[slot] = e;
      used_ += 1;
    }
  }

  std::vector<Entry> table_;
  uint64_t mask_ = 0;
  uint64_t used_ = 0;
  uint64_t zero_count_ = 0;
};

}  // namespace tarnel::compressor::stats_detail
