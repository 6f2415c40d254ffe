/*
 * Reads a bit range with any starting offset as 64-bit words and finds runs of set bits in it.
 * BitChunks shifts the data so that word 0 begins at the first bit of the range, and the slice
 * iterator scans those words. UnalignedBitChunks leaves the bits where they lie: aligned words are
 * viewed in place between a masked prefix and suffix, and the padding counts tell how many bits of
 * the outer words are outside the range.
 */
#include <algorithm>
#include <bit>
#include <limits>

#include <fmt/format.h>
#include <tarnel/error/error.hpp>

#include "bit/bits.hpp"
#include "tarnel/buffer/bit_iter.hpp"

namespace tarnel {
namespace bit_detail {

void check_bit_range(size_t bytes, uint64_t offset, uint64_t len, const char* what) {
  if (!range_fits(bytes, offset, len)) [[unlikely]]
    tarnel_stop(fmt::format("{}: bit range of offset {} and len {} exceeds {} bytes", what, offset, len, bytes));
}

}  // namespace bit_detail

BitChunks::BitChunks(std::span<const uint8_t> bytes, uint64_t offset, uint64_t len) : shift_(offset % 8), len_(len) {
  bit_detail::check_bit_range(bytes.size(), offset, len, "BitChunks");
  // Only a pointer is kept, so the bytes must outlive this object.
  data_ = bytes.data() + offset / 8;
}

uint64_t BitChunks::remainder_bits() const {
  const uint64_t rest = len_ % 64;
  if (rest == 0) return 0;
  const uint8_t* p = data_ + 8 * (len_ / 64);
  const uint64_t nbytes = (shift_ + rest + 7) / 8;  // 1 to 9
  uint64_t word = bit_detail::load_partial(p, std::min<uint64_t>(nbytes, 8)) >> shift_;
  // Nine bytes need shift_ + rest above 64, so shift_ is at least 2 here and the shift stays below
  // 64.
  if (nbytes == 9) word |= uint64_t{p[8]} << (64 - shift_);
  return word & bit_detail::low_mask(rest);
}

void SetSlices::Iterator::find(uint64_t from) {
  const uint64_t len = chunks_->len();
  const uint64_t words = chunks_->num_words();
  // An empty run at len marks the end and stands unless a set bit is found.
  run_ = {len, len};
  if (from >= len) return;

  uint64_t k = from / 64;
  // Drops the bits below from, so a search that begins inside a run reports the run from there on.
  uint64_t w = chunks_->word(k) & ~bit_detail::low_mask(from % 64);
  while (w == 0) {
    if (++k >= words) return;
    w = chunks_->word(k);
  }
  const uint64_t start = 64 * k + std::countr_zero(w);

  // Bits past the end read as zero, so the run always ends by len.
  uint64_t clear = ~chunks_->word(k) & ~bit_detail::low_mask(start % 64);
  while (clear == 0 && ++k < words) clear = ~chunks_->word(k);
  // With bits 60 to 69 set, word 0 has no clear bit after 60, so k moves to word 1, whose lowest
  // clear bit is 6: the end is 70.
  const uint64_t end = clear == 0 ? len : std::min(len, 64 * k + std::countr_zero(clear));
  run_ = {start, end};
}

namespace {

// The bits [8q, 8q + 64) of a byte run of `nbytes` bytes (q may be negative),
// keeping only those inside [first, last).
uint64_t masked_word(const uint8_t* p, int64_t nbytes, int64_t q, int64_t first, int64_t last) {
  uint64_t word = 0;
  // Reads only bytes that exist. For q = -3, byte 0 lands at bits 24 to 31 and the bits below stay
  // zero.
  for (int64_t j = std::max<int64_t>(q, 0); j < std::min<int64_t>(q + 8, nbytes); ++j)
    word |= uint64_t{p[j]} << (8 * (j - q));
  const int64_t lo = std::clamp<int64_t>(first - 8 * q, 0, 64);
  const int64_t hi = std::clamp<int64_t>(last - 8 * q, 0, 64);
  return word & bit_detail::low_mask(static_cast<uint64_t>(hi)) & ~bit_detail::low_mask(static_cast<uint64_t>(lo));
}

}  // namespace

UnalignedBitChunks::UnalignedBitChunks(std::span<const uint8_t> bytes, uint64_t offset, uint64_t len) {
  if (len == 0) return;
  bit_detail::check_bit_range(bytes.size(), offset, len, "UnalignedBitChunks");
  const uint8_t* p = bytes.data() + offset / 8;
  const auto first = static_cast<int64_t>(offset % 8);
  const auto last = first + static_cast<int64_t>(len);
  const auto nbytes = (last + 7) / 8;
  uint64_t words = 0;

  // Two words hold up to 16 bytes, so alignment does not matter here.
  if (nbytes <= 16) {
    prefix = masked_word(p, nbytes, 0, first, last);
    words = 1;
    if (nbytes > 8) {
      suffix = masked_word(p, nbytes, 8, first, last);
      words = 2;
    }
    lead_padding = static_cast<uint64_t>(first);
    // Padding and len together fill the words exactly: offset 3 with len 10 leaves 64 - 3 - 10 =
    // 51.
    trailing_padding = 64 * words - lead_padding - len;
    return;
  }

  // Past 16 bytes at least one whole aligned word holds only bits of the range.
  const auto gap = static_cast<int64_t>(-reinterpret_cast<uintptr_t>(p) & 7);
  int64_t body = 0;  // byte where the aligned words begin
  if (gap != 0) {
    prefix = masked_word(p, nbytes, gap - 8, first, last);
    // With gap 3 the prefix word begins 5 bytes before p, which adds 40 bits of padding to first.
    lead_padding = static_cast<uint64_t>(first + 8 * (8 - gap));
    body = gap;
    words = 1;
  } else if (first != 0) {
    // The pointer is aligned but the range begins inside a byte, so the whole first word has to be
    // masked.
    prefix = masked_word(p, nbytes, 0, first, last);
    lead_padding = static_cast<uint64_t>(first);
    body = 8;
    words = 1;
  }
  // A partly used last byte is not counted here, so body words hold only bits of the range and the
  // suffix takes the rest.
  const int64_t body_words = (last / 8 - body) / 8;
  chunks = {reinterpret_cast<const uint64_t*>(p + body), static_cast<size_t>(body_words)};
  words += static_cast<uint64_t>(body_words);
  const int64_t after = body + 8 * body_words;
  if (8 * after < last) {
    suffix = masked_word(p, nbytes, after, first, last);
    words += 1;
  }
  trailing_padding = 64 * words - lead_padding - len;
}

}  // namespace tarnel
