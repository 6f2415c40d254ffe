#pragma once
// The byte form of the block permutation that every kernel implements: the
// 128 input bytes fall into 16 groups g (h = g / 8, m = g % 8) of the eight
// bytes 64 h + 8 j + m; read as an 8 x 8 bit matrix (row j) and transposed,
// row k becomes output byte 16 k + rev4(g).

#include <cstdint>

namespace tarnel::fastlanes::bit_transpose {

constexpr unsigned rev4(unsigned g) { return ((g & 1) << 3) | ((g & 2) << 1) | ((g & 4) >> 1) | ((g & 8) >> 3); }
constexpr unsigned input_byte(unsigned g, unsigned j) { return 64 * (g / 8) + 8 * j + g % 8; }
constexpr unsigned output_byte(unsigned g, unsigned k) { return 16 * k + rev4(g); }

// Bit k of byte j becomes bit j of byte k.
constexpr uint64_t transpose8x8(uint64_t w) {
  uint64_t t = (w ^ (w >> 7)) & 0x00AA00AA00AA00AAULL;
  w = w ^ t ^ (t << 7);
  t = (w ^ (w >> 14)) & 0x0000CCCC0000CCCCULL;
  w = w ^ t ^ (t << 14);
  t = (w ^ (w >> 28)) & 0x00000000F0F0F0F0ULL;
  return w ^ t ^ (t << 28);
}

}  // namespace tarnel::fastlanes::bit_transpose
