// The encoder: greedy leftmost-longest matching over a table indexed by first
// byte. The escape is written only when no symbol starts with the byte.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "tarnel/fsst/fsst_codec.hpp"

namespace tarnel::fsst {

namespace {

// Up to 8 bytes from `p` (fewer when `avail` is smaller), the rest zero.
inline uint64_t load_word(const uint8_t* p, size_t avail) {
  uint64_t w = 0;
  std::memcpy(&w, p, avail >= 8 ? 8 : avail);
  return w;
}

}  // namespace

FsstCompressor::FsstCompressor(std::vector<uint64_t> symbols, std::vector<uint8_t> lengths)
    : symbols_(std::move(symbols)), lengths_(std::move(lengths)) {
  for (size_t i = 0; i < symbols_.size(); ++i) symbols_[i] &= symbol_mask(lengths_[i]);
  std::vector<uint8_t> order(symbols_.size());
  std::iota(order.begin(), order.end(), uint8_t{0});
  // By first byte, then longest first, then lowest code: the first candidate
  // that matches is the longest match, and equal symbols give the lowest code.
  std::stable_sort(order.begin(), order.end(), [&](uint8_t a, uint8_t b) {
    const uint8_t fa = static_cast<uint8_t>(symbols_[a]);
    const uint8_t fb = static_cast<uint8_t>(symbols_[b]);
    if (fa != fb) return fa < fb;
    if (lengths_[a] != lengths_[b]) return lengths_[a] > lengths_[b];
    return a < b;
  });
  candidates_ = std::move(order);
  size_t at = 0;
  for (size_t b = 0; b < 256; ++b) {
    first_[b] = static_cast<uint16_t>(at);
    while (at < candidates_.size() && static_cast<uint8_t>(symbols_[candidates_[at]]) == b) ++at;
  }
  first_[256] = static_cast<uint16_t>(at);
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
    const uint64_t word = load_word(p + i, avail);
    const uint8_t first = p[i];
    size_t matched = 0;
    for (size_t c = first_[first]; c < first_[first + 1]; ++c) {
      const uint8_t code = candidates_[c];
      const size_t len = lengths_[code];
      if (len <= avail && (word & symbol_mask(len)) == symbols_[code]) {
        out[o++] = code;
        matched = len;
        break;
      }
    }
    if (matched == 0) {
      out[o++] = kEscapeCode;
      out[o++] = first;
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
