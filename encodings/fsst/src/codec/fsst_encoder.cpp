// The encoder: greedy leftmost-longest matching, the symbols of three bytes
// or more probed longest first in a hash table, then the two-byte and
// one-byte symbols, all led by a table of every two-byte prefix. The escape is
// written only when no symbol matches.
#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>

#include "tarnel/fsst/fsst_codec.hpp"

namespace tarnel::fsst {

namespace {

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

}  // namespace

FsstCompressor::FsstCompressor(std::vector<uint64_t> symbols, std::vector<uint8_t> lengths)
    : symbols_(std::move(symbols)), lengths_(std::move(lengths)) {
  for (size_t i = 0; i < symbols_.size(); ++i) symbols_[i] &= symbol_mask(lengths_[i]);
  single_.fill(kNoCode);
  std::vector<uint8_t> pairs;
  std::vector<uint8_t> longer;
  for (size_t i = 0; i < symbols_.size(); ++i) {
    const auto code = static_cast<uint8_t>(i);
    if (lengths_[i] >= 3) {
      longer.push_back(code);
    } else if (lengths_[i] == 2) {
      pairs.push_back(code);
    } else if (single_[static_cast<uint8_t>(symbols_[i])] == kNoCode) {
      single_[static_cast<uint8_t>(symbols_[i])] = code;  // the lowest code of equal symbols
    }
  }
  prefix_.assign(size_t{1} << 16, 0);
  // Lowest code last, so that it is the one left among equal symbols.
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
    uint16_t& entry = prefix_[symbols_[*it] & 0xFFFF];
    entry = static_cast<uint16_t>((entry & ~(kShortCode | kShortIsPair)) | *it | kShortIsPair);
  }
  slots_.resize(kSlots);
  for (const uint8_t code : longer) {
    const uint64_t word = symbols_[code];
    const size_t len = lengths_[code];
    size_t at = slot_of(word);
    while (slots_[at].len != 0 && !(slots_[at].len == len && slots_[at].word == word)) at = (at + 1) % kSlots;
    if (slots_[at].len != 0) continue;  // an equal symbol has the lower code
    slots_[at] = Slot{word, static_cast<uint8_t>(len), code};
    prefix_[word & 0xFFFF] |= static_cast<uint16_t>(1U << (kLongLengthsShift + len - 3));
  }
}

FsstCompressor FsstCompressor::from_table(std::span<const uint64_t> symbols, std::span<const uint8_t> lengths) {
  const size_t n = std::min({symbols.size(), lengths.size(), kMaxSymbols});
  std::vector<uint8_t> lens(lengths.begin(), lengths.begin() + static_cast<ptrdiff_t>(n));
  for (uint8_t& l : lens) l = static_cast<uint8_t>(std::clamp<size_t>(l, 1, kMaxSymbolLength));
  return FsstCompressor(std::vector<uint64_t>(symbols.begin(), symbols.begin() + static_cast<ptrdiff_t>(n)),
                        std::move(lens));
}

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

size_t FsstCompressor::compress_into(std::span<const uint8_t> value, uint8_t* out) const {
  const uint8_t* p = value.data();
  const size_t n = value.size();
  const uint16_t* prefix = prefix_.data();
  const Slot* slots = slots_.data();
  const uint8_t* single = single_.data();
  size_t i = 0;
  size_t o = 0;
  // The literal is stored after every code and kept only after an escape.
  // Whole words while 8 bytes are left.
  while (n - i >= kMaxSymbolLength) {
    const uint64_t word = load64(p + i);
    size_t len;
    const uint32_t code = code_at<true>(word, kMaxSymbolLength, prefix, slots, single, len);
    out[o] = static_cast<uint8_t>(code);
    out[o + 1] = static_cast<uint8_t>(word);
    o += code == kEscapeCode ? 2 : 1;
    i += len;
  }
  // The last 2 to 7 bytes from one read, shifted on by what each code covers.
  if (n - i >= 2) {
    uint64_t word = tail_word(p, i, n);
    do {
      size_t len;
      const uint32_t code = code_at<false>(word, n - i, prefix, slots, single, len);
      out[o] = static_cast<uint8_t>(code);
      out[o + 1] = static_cast<uint8_t>(word);
      o += code == kEscapeCode ? 2 : 1;
      i += len;
      word >>= 8 * len;
    } while (n - i >= 2);
  }
  if (i < n) {
    const uint8_t code = single[p[i]];
    out[o++] = code;
    if (code == kNoCode) out[o++] = p[i];
  }
  return o;
}

void FsstCompressor::compress(std::span<const uint8_t> value, std::vector<uint8_t>& out) const {
  if (out.capacity() < 2 * value.size()) out.reserve(2 * value.size());
  out.resize(2 * value.size());
  out.resize(compress_into(value, out.data()));
}

}  // namespace tarnel::fsst
