// The encoder: greedy leftmost-longest matching. Symbols of two bytes or more
// are looked up by the next two bytes, then the byte's one-byte symbol; the
// escape is written when neither matches.
#include <algorithm>
#include <cstring>

#include "tarnel/fsst/fsst_codec.hpp"

namespace tarnel::fsst {

namespace {

// Up to 8 bytes from `p` (fewer when `avail` is smaller), the rest zero.
inline uint64_t load_word(const uint8_t* p, size_t avail) {
  uint64_t w = 0;
  std::memcpy(&w, p, avail >= 8 ? 8 : avail);
  return w;
}

constexpr size_t kPairKeys = size_t{1} << 16;

}  // namespace

FsstCompressor::FsstCompressor(std::vector<uint64_t> symbols, std::vector<uint8_t> lengths)
    : symbols_(std::move(symbols)), lengths_(std::move(lengths)) {
  for (size_t i = 0; i < symbols_.size(); ++i) symbols_[i] &= symbol_mask(lengths_[i]);
  single_.fill(-1);
  std::vector<uint8_t> order;
  for (size_t code = 0; code < symbols_.size(); ++code) {
    if (lengths_[code] >= 2) {
      order.push_back(static_cast<uint8_t>(code));
    } else if (single_[symbols_[code] & 0xff] < 0) {
      single_[symbols_[code] & 0xff] = static_cast<int16_t>(code);
    }
  }
  // By first two bytes, then longest first, then lowest code.
  std::stable_sort(order.begin(), order.end(), [&](uint8_t a, uint8_t b) {
    const uint64_t ka = symbols_[a] & 0xffff;
    const uint64_t kb = symbols_[b] & 0xffff;
    if (ka != kb) return ka < kb;
    return lengths_[a] > lengths_[b];
  });
  long_ = std::move(order);
  pair_first_.assign(kPairKeys + 1, 0);
  for (const uint8_t code : long_) ++pair_first_[(symbols_[code] & 0xffff) + 1];
  for (size_t k = 0; k < kPairKeys; ++k) pair_first_[k + 1] = static_cast<uint16_t>(pair_first_[k + 1] + pair_first_[k]);
}

FsstCompressor FsstCompressor::from_table(std::span<const uint64_t> symbols, std::span<const uint8_t> lengths) {
  const size_t n = std::min({symbols.size(), lengths.size(), kMaxSymbols});
  std::vector<uint8_t> lens(lengths.begin(), lengths.begin() + static_cast<ptrdiff_t>(n));
  for (uint8_t& l : lens) l = static_cast<uint8_t>(std::clamp<size_t>(l, 1, kMaxSymbolLength));
  return FsstCompressor(std::vector<uint64_t>(symbols.begin(), symbols.begin() + static_cast<ptrdiff_t>(n)),
                        std::move(lens));
}

size_t FsstCompressor::compress_into(std::span<const uint8_t> value, uint8_t* out) const {
  const uint8_t* p = value.data();
  const size_t n = value.size();
  size_t i = 0;
  size_t o = 0;
  while (i < n) {
    const size_t avail = n - i;
    uint64_t word;
    if (avail >= 8) {
      std::memcpy(&word, p + i, 8);
    } else {
      word = load_word(p + i, avail);
    }
    size_t matched = 0;
    if (avail >= 2) {
      const size_t key = word & 0xffff;
      for (size_t c = pair_first_[key]; c < pair_first_[key + 1]; ++c) {
        const uint8_t code = long_[c];
        const size_t len = lengths_[code];
        if (len <= avail && (word & symbol_mask(len)) == symbols_[code]) {
          out[o++] = code;
          matched = len;
          break;
        }
      }
    }
    if (matched == 0) {
      const int16_t single = single_[p[i]];
      if (single >= 0) {
        out[o++] = static_cast<uint8_t>(single);
      } else {
        out[o++] = kEscapeCode;
        out[o++] = p[i];
      }
      matched = 1;
    }
    i += matched;
  }
  return o;
}

void FsstCompressor::compress(std::span<const uint8_t> value, std::vector<uint8_t>& out) const {
  if (out.capacity() < 2 * value.size()) out.reserve(2 * value.size());
  out.resize(2 * value.size());
  out.resize(compress_into(value, out.data()));
}

}  // namespace tarnel::fsst
