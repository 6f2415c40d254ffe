#pragma once
// Small helpers shared by the bit-buffer sources.

#include <cstdint>
#include <limits>

namespace tarnel::bit_detail {

// ceil(bits / 8) without overflow.
inline uint64_t bytes_for(uint64_t bits) { return bits / 8 + (bits % 8 != 0); }

// Whether bits [offset, offset + len) fit in `bytes` bytes; the sum saturates,
// and a byte count too large to multiply by 8 holds anything.
inline bool range_fits(uint64_t bytes, uint64_t offset, uint64_t len) {
  uint64_t end = 0;
  if (__builtin_add_overflow(offset, len, &end)) end = std::numeric_limits<uint64_t>::max();
  return bytes > std::numeric_limits<uint64_t>::max() / 8 || end <= 8 * bytes;
}

// Copies bits [src_bit, src_bit + n) of `src` to bits [dst_bit, dst_bit + n)
// of `dst`, leaving every other bit of `dst` as it was.
void copy_bits(uint8_t* dst, uint64_t dst_bit, const uint8_t* src, uint64_t src_bytes, uint64_t src_bit, uint64_t n);

}  // namespace tarnel::bit_detail
