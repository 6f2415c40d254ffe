#pragma once
// Inlined views (values of at most 12 bytes) as words, for kernels that meet
// one per row: equal values give equal words, and ordered keys order as the
// values' bytes do, without reading the bytes one by one. The bytes past a
// value are cleared first: a writer may leave anything there.

#include <array>
#include <cstdint>
#include <cstring>

#include "tarnel/array/arrays/varbinview/varbinview_binary_view.hpp"

namespace tarnel {

// The first word holds the length and the first four value bytes, the
// second the other eight (little-endian, as the view lays them out).
struct InlinedWords {
  uint64_t first;
  uint64_t second;
  friend bool operator==(const InlinedWords&, const InlinedWords&) = default;
};

namespace inlined_words_detail {

constexpr std::array<InlinedWords, BinaryView::MAX_INLINED_SIZE + 1> kMasks = [] {
  std::array<InlinedWords, BinaryView::MAX_INLINED_SIZE + 1> masks{};
  for (uint32_t len = 0; len <= BinaryView::MAX_INLINED_SIZE; ++len) {
    const uint32_t first_bits = 32 + 8 * (len < 4 ? len : 4);
    const uint32_t second_bits = 8 * (len > 4 ? len - 4 : 0);
    masks[len].first = first_bits == 64 ? ~uint64_t{0} : (uint64_t{1} << first_bits) - 1;
    masks[len].second = second_bits == 64 ? ~uint64_t{0} : (uint64_t{1} << second_bits) - 1;
  }
  return masks;
}();

}  // namespace inlined_words_detail

// `view` must be inlined.
inline InlinedWords inlined_words(const BinaryView& view) {
  uint64_t first;
  uint64_t second;
  std::memcpy(&first, view.bytes, 8);
  std::memcpy(&second, view.bytes + 8, 8);
  const InlinedWords& mask = inlined_words_detail::kMasks[view.len()];
  return {first & mask.first, second & mask.second};
}

// A hash of the words under two seeds: one wide multiply of the seeded
// words, folded, so that every bit of either word reaches the low bits.
inline uint64_t hash_inlined_words(const InlinedWords& words, uint64_t first_seed, uint64_t second_seed) {
  const unsigned __int128 product = static_cast<unsigned __int128>(words.first ^ first_seed) *
                                    static_cast<unsigned __int128>(words.second ^ second_seed);
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

// The view of an inlined value's words.
inline BinaryView view_of(const InlinedWords& words) {
  BinaryView view;
  std::memcpy(view.bytes, &words.first, 8);
  std::memcpy(view.bytes + 8, &words.second, 8);
  return view;
}

// A key that orders inlined values as their bytes do (unsigned, a prefix
// first): the bytes big-endian, zero past the value, then the length, which
// tells a value from itself followed by zero bytes.
inline unsigned __int128 inlined_order_key(const BinaryView& view) {
  const InlinedWords words = inlined_words(view);
  const uint64_t head = __builtin_bswap64((words.first >> 32) | (words.second << 32));
  const uint64_t tail =
      uint64_t{__builtin_bswap32(static_cast<uint32_t>(words.second >> 32))} << 32 | (words.first & 0xffffffff);
  return static_cast<unsigned __int128>(head) << 64 | tail;
}

}  // namespace tarnel
