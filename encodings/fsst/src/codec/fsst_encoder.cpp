// The encoder: greedy leftmost-longest matching over the multi-byte symbols
// bucketed by their first two bytes, then the one-byte symbols. The escape is
// written only when no symbol matches.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "tarnel/fsst/fsst_codec.hpp"

namespace tarnel::fsst {

namespace {

// Up to 8 bytes from `p` (fewer when `avail` is smaller), the rest zero.
inline uint64_t load_word(const uint8_t* p, size_t avail) {
  uint64_t w = 0;
  if (avail >= 8) [[likely]] {
    std::memcpy(&w, p, 8);  // a fixed size: one load, no call
  } else {
    std::memcpy(&w, p, avail);
  }
  return w;
}

}  // namespace

FsstCompressor::FsstCompressor(std::vector<uint64_t> symbols, std::vector<uint8_t> lengths)
    : symbols_(std::move(symbols)), lengths_(std::move(lengths)) {
  for (size_t i = 0; i < symbols_.size(); ++i) symbols_[i] &= symbol_mask(lengths_[i]);
  single_.fill(kNoCode);
  std::vector<uint8_t> multi;
  for (size_t i = 0; i < symbols_.size(); ++i) {
    const auto code = static_cast<uint8_t>(i);
    if (lengths_[i] >= 2) {
      multi.push_back(code);
    } else if (single_[static_cast<uint8_t>(symbols_[i])] == kNoCode) {
      single_[static_cast<uint8_t>(symbols_[i])] = code;  // the lowest code of equal symbols
    }
  }
  // By bucket of the first two bytes, then longest first, then lowest code:
  // in its bucket, the first candidate that matches is the longest match, and
  // equal symbols give the lowest code. Symbols of other prefixes sharing the
  // bucket never match.
  std::stable_sort(multi.begin(), multi.end(), [&](uint8_t a, uint8_t b) {
    const size_t ba = bucket_of(symbols_[a]);
    const size_t bb = bucket_of(symbols_[b]);
    if (ba != bb) return ba < bb;
    if (lengths_[a] != lengths_[b]) return lengths_[a] > lengths_[b];
    return a < b;
  });
  candidates_ = std::move(multi);
  size_t at = 0;
  for (size_t b = 0; b < kBuckets; ++b) {
    bucket_start_[b] = static_cast<uint16_t>(at);
    while (at < candidates_.size() && bucket_of(symbols_[candidates_[at]]) == b) ++at;
  }
  bucket_start_[kBuckets] = static_cast<uint16_t>(at);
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
    size_t matched = 0;
    if (avail >= 2) {
      const size_t bucket = bucket_of(word);
      for (size_t c = bucket_start_[bucket]; c < bucket_start_[bucket + 1]; ++c) {
        const uint8_t code = candidates_[c];
        const size_t len = lengths_[code];
        if (len <= avail && (word & symbol_mask(len)) == symbols_[code]) {
          out[o++] = code;
          matched = len;
          break;
        }
      }
    }
    if (matched == 0) {
      const uint8_t first = p[i];
      const uint8_t code = single_[first];
      if (code != kNoCode) {
        out[o++] = code;
      } else {
        out[o++] = kEscapeCode;
        out[o++] = first;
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
