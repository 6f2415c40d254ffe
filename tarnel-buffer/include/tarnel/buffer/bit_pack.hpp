#pragma once
// Packing one predicate per row into little-endian 64-bit words. A loop that
// shifts each result into a word stays scalar; writing the 64 results of a
// word as bytes first lets the compiler vectorise the predicate, and a byte
// mask then gathers them 16 at a time.

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnel {

// The word whose bit j is `pred(j)`, for j in 0..63.
template <class Pred>
inline uint64_t pack_word(Pred&& pred) {
#if defined(__SSE2__)
  alignas(16) uint8_t bytes[64];
  for (uint64_t j = 0; j < 64; ++j) bytes[j] = pred(j) ? 0xFF : 0;
  uint64_t word = 0;
  for (int q = 0; q < 4; ++q) {
    const __m128i lanes = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes + 16 * q));
    word |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(lanes))} << (16 * q);
  }
  return word;
#else
  uint64_t word = 0;
  for (uint64_t j = 0; j < 64; ++j) word |= static_cast<uint64_t>(pred(j)) << j;
  return word;
#endif
}

// The (n + 63) / 64 words of `n` rows where row i is `pred(i)`; bits past the
// last row are zero.
template <class Pred>
inline void pack_bits_into(uint64_t n, uint64_t* out, Pred&& pred) {
  const uint64_t whole = n / 64;
  for (uint64_t k = 0; k < whole; ++k) {
    const uint64_t base = k * 64;
    out[k] = pack_word([&](uint64_t j) { return pred(base + j); });
  }
  if (const uint64_t rest = n % 64; rest != 0) {
    const uint64_t base = whole * 64;
    uint64_t word = 0;
    for (uint64_t j = 0; j < rest; ++j) word |= static_cast<uint64_t>(pred(base + j)) << j;
    out[whole] = word;
  }
}

}  // namespace tarnel
