// The bounded decoder: whole-word stores into the caller's slack, one check
// per code.
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "tarnel/fsst/fsst_codec.hpp"

namespace tarnel::fsst {

FsstDecoder::FsstDecoder(std::span<const uint64_t> symbols, std::span<const uint8_t> lengths)
    : nsymbols_(std::min({symbols.size(), lengths.size(), kMaxSymbols})) {
  for (size_t i = 0; i < nsymbols_; ++i) {
    // A length outside 1 to 8 never reaches here from a validated array;
    // clamping keeps a stray one inside the word, and a zero one from
    // passing the bound test of the last word store (pos + len <= limit
    // keeps the 8-byte store inside the slack only for len >= 1).
    const size_t len = std::clamp<size_t>(lengths[i], 1, kMaxSymbolLength);
    lengths_[i] = static_cast<uint8_t>(len);
    words_[i] = symbols[i] & symbol_mask(len);
    non_ascii_symbols_ |= (words_[i] & 0x8080808080808080ULL) != 0;
  }
}

TarnelResult<size_t> FsstDecoder::decompress(std::span<const uint8_t> codes, std::span<uint8_t> out,
                                             bool* non_ascii) const {
  if (out.size() < kDecodeSlack) return TarnelError::invalid_argument("FSST decode buffer lacks its slack");
  const size_t limit = out.size() - kDecodeSlack;
  uint8_t* const dst = out.data();
  const uint8_t* const src = codes.data();
  const size_t n = codes.size();
  size_t pos = 0;
  size_t i = 0;
  // Escaped bytes at or above 0x80, kept off the fast loop.
  uint8_t escaped_high = 0;
  const uint64_t* const words = words_.data();
  const uint8_t* const lens = lengths_.data();
  while (i < n) {
    // Runs of four symbol codes with room for four whole words: one test of
    // the bound for the run.
    const size_t nsym = nsymbols_;
    while (i + 4 <= n && pos + 4 * kMaxSymbolLength <= limit) {
      const uint8_t c0 = src[i];
      const uint8_t c1 = src[i + 1];
      const uint8_t c2 = src[i + 2];
      const uint8_t c3 = src[i + 3];
      if (!((c0 < nsym) & (c1 < nsym) & (c2 < nsym) & (c3 < nsym))) break;
      std::memcpy(dst + pos, &words[c0], sizeof(uint64_t));
      pos += lens[c0];
      std::memcpy(dst + pos, &words[c1], sizeof(uint64_t));
      pos += lens[c1];
      std::memcpy(dst + pos, &words[c2], sizeof(uint64_t));
      pos += lens[c2];
      std::memcpy(dst + pos, &words[c3], sizeof(uint64_t));
      pos += lens[c3];
      i += 4;
    }
    if (i == n) break;
    const uint8_t code = src[i++];
    if (code < nsymbols_) [[likely]] {
      const size_t len = lengths_[code];
      // pos + len <= limit means pos + 8 <= limit + 7: the word store stays in `out`.
      if (pos + len > limit) [[unlikely]] {
        return TarnelError::invalid_argument(fmt::format("FSST codes decode past {} bytes", limit));
      }
      std::memcpy(dst + pos, &words_[code], sizeof(uint64_t));
      pos += len;
      continue;
    }
    if (code != kEscapeCode) [[unlikely]] {
      return TarnelError::invalid_argument(
          fmt::format("FSST code {} is at or above the symbol count {}", code, nsymbols_));
    }
    if (i == n) [[unlikely]] return TarnelError::invalid_argument("FSST codes end with an escape code");
    if (pos + 1 > limit) [[unlikely]] {
      return TarnelError::invalid_argument(fmt::format("FSST codes decode past {} bytes", limit));
    }
    escaped_high |= src[i];
    dst[pos++] = src[i++];
  }
  if (non_ascii != nullptr) *non_ascii = non_ascii_symbols_ || (escaped_high & 0x80) != 0;
  return pos;
}

TarnelResult<std::vector<uint8_t>> FsstDecoder::decompress_value(std::span<const uint8_t> codes) const {
  // No value decodes to more than 8 bytes per code.
  std::vector<uint8_t> out(codes.size() * kMaxSymbolLength + kDecodeSlack);
  TN_ASSIGN_OR_RETURN(size_t n, decompress(codes, out));
  out.resize(n);
  return out;
}

}  // namespace tarnel::fsst
