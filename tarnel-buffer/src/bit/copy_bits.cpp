#include <cstring>

#include "bit/bits.hpp"
#include "tarnel/buffer/bit_iter.hpp"

namespace tarnel::bit_detail {

void copy_bits(uint8_t* dst, uint64_t dst_bit, const uint8_t* src, uint64_t src_bytes, uint64_t src_bit, uint64_t n) {
  if (n == 0) return;
  // The source as words starting at its first bit; each goes to the
  // destination shifted by the destination's bit position in its byte, the
  // bits that spill over carried into the next word.
  const BitChunks source({src, src_bytes}, src_bit, n);
  uint8_t* out = dst + dst_bit / 8;
  const uint64_t shift = dst_bit % 8;
  uint64_t carry = out[0] & low_mask(shift);  // destination bits before dst_bit
  const uint64_t whole = source.whole_words();
  for (uint64_t k = 0; k < whole; ++k) {
    const uint64_t word = source.word(k);
    const uint64_t merged = carry | (word << shift);
    std::memcpy(out + 8 * k, &merged, 8);
    carry = shift == 0 ? 0 : word >> (64 - shift);
  }

  // Carry and remainder together: at most 7 + 63 bits, written byte by byte;
  // the last byte keeps its bits beyond the copied range.
  const uint64_t rest = source.remainder_len();
  const uint64_t bits = shift + rest;
  if (bits == 0) return;
  const unsigned __int128 value = static_cast<unsigned __int128>(carry) |
                                  (static_cast<unsigned __int128>(source.remainder_bits()) << shift);
  uint8_t* tail = out + 8 * whole;
  const uint64_t nbytes = bytes_for(bits);
  for (uint64_t j = 0; j < nbytes; ++j) {
    const auto byte = static_cast<uint8_t>(value >> (8 * j));
    if (j + 1 == nbytes && bits % 8 != 0) {
      const auto keep = static_cast<uint8_t>(~low_mask(bits % 8));
      tail[j] = static_cast<uint8_t>((tail[j] & keep) | (byte & ~keep));
    } else {
      tail[j] = byte;
    }
  }
}

}  // namespace tarnel::bit_detail
