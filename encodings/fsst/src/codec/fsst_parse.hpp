#pragma once
// The parse shared by the encoder and the trainer: greedy leftmost-longest
// matching, the symbols of three bytes or more probed longest first in a hash
// table, then the two-byte and one-byte symbols, all led by a table of every
// two-byte prefix. The escape comes only where no symbol matches.
#include <bit>
#include <cstring>

#include "tarnel/fsst/fsst_codec.hpp"

namespace tarnel::fsst {

namespace parse_detail {

inline uint64_t load64(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
inline uint64_t load32(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
inline uint64_t load16(const uint8_t* p) {
  uint16_t w;
  std::memcpy(&w, p, 2);
  return w;
}

// The bytes [at, n) of a value of n bytes, fewer than 8 and at least 2 of
// them, in the low bytes of a word, the rest zero. Fixed-size loads inside
// the value only: no call, no read past its end.
inline uint64_t tail_word(const uint8_t* p, size_t at, size_t n) {
  if (n >= 8) return load64(p + n - 8) >> (8 * (8 - (n - at)));
  // A value shorter than a word has no whole word before its tail: at is 0.
  if (n >= 4) return load32(p) | (load32(p + n - 4) << (8 * (n - 4)));
  return load16(p) | (load16(p + n - 2) << (8 * (n - 2)));
}

}  // namespace parse_detail

// The code and length at a position whose next bytes are `word`, of which
// `avail` (at least 2) belong to the value; bytes past those are zero.
template <bool kWhole>
inline uint32_t FsstCompressor::code_at(uint64_t word, size_t avail, const uint16_t* prefix, const Slot* slots,
                                       const uint8_t* single, size_t& len) {
  const uint16_t entry = prefix[word & 0xFFFF];
  const bool pair = (entry & kShortIsPair) != 0;
  uint32_t code = pair ? entry & kShortCode : single[word & 0xFF];
  len = pair ? 2 : 1;
  unsigned lens = entry >> kLongLengthsShift;
  if constexpr (!kWhole) lens &= (1U << (avail - 2)) - 1;  // no longer than what is left
  while (lens != 0) {
    const unsigned bit = 31 - static_cast<unsigned>(std::countl_zero(lens));
    const size_t want_len = bit + 3;
    const uint64_t want = word & symbol_mask(want_len);
    size_t at = slot_of(want);
    while (slots[at].len != 0 && !(slots[at].len == want_len && slots[at].word == want)) at = (at + 1) % kSlots;
    if (slots[at].len != 0) {
      len = want_len;
      return slots[at].code;
    }
    lens &= ~(1U << bit);
  }
  return code;
}

template <class Emit>
inline void FsstCompressor::for_each_code(std::span<const uint8_t> value, Emit&& emit) const {
  const uint8_t* p = value.data();
  const size_t n = value.size();
  const uint16_t* prefix = tables_->prefix.data();
  const Slot* slots = tables_->slots.data();
  const uint8_t* single = single_.data();
  size_t i = 0;
  // Whole words while 8 bytes are left.
  while (n - i >= kMaxSymbolLength) {
    const uint64_t word = parse_detail::load64(p + i);
    size_t len;
    const uint32_t code = code_at<true>(word, kMaxSymbolLength, prefix, slots, single, len);
    emit(code, static_cast<uint8_t>(word));
    i += len;
  }
  // The last 2 to 7 bytes from one read, shifted on by what each code covers.
  if (n - i >= 2) {
    uint64_t word = parse_detail::tail_word(p, i, n);
    do {
      size_t len;
      const uint32_t code = code_at<false>(word, n - i, prefix, slots, single, len);
      emit(code, static_cast<uint8_t>(word));
      i += len;
      word >>= 8 * len;
    } while (n - i >= 2);
  }
  if (i < n) emit(uint32_t{single[p[i]]}, p[i]);
}

}  // namespace tarnel::fsst
