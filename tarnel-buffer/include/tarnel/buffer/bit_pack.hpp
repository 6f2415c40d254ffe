#pragma once
// Packing one predicate per row into little-endian 64-bit words. A loop that
// shifts each result into a word stays scalar; writing the 64 results of a
// word as bytes first lets the compiler vectorise the predicate, and a byte
// mask then gathers them 16 at a time.

#include <cstdint>
#include <string>
#include <utility>

#include "tarnel/buffer/bit_buffer.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/error/stop.hpp"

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

// A bit buffer of `n` rows where row i is `pred(i)`.
template <class Pred>
inline BitBuffer pack_bit_buffer(uint64_t n, Pred&& pred) {
  const uint64_t nwords = (n + 63) / 64;
  BufferMut<uint64_t> words = BufferMut<uint64_t>::with_capacity_aligned(nwords, Alignment(8));
  pack_bits_into(n, words.spare_capacity().data(), std::forward<Pred>(pred));
  words.set_len(nwords);
  ByteBuffer bytes = std::move(words).freeze().into_byte_buffer();
  return BitBuffer(bytes.slice(0, (n + 7) / 8), n);
}

// ORs `count` bits into `words` from bit `bit_index` on, the bits coming as
// group words: `group(k)` holds bits 64k to 64k + 63 of the piece (in its
// last group only the bits below the piece's end are used). Bits already
// set stay set, so pieces of one mask can be written one after another at
// any position; a group that straddles a word boundary ORs its spill into
// the next word too, which keeps the bits written there earlier. `nwords`
// must cover every written bit (a shortfall is a caller's bug and stops).
template <class Group>
inline void pack_words_at(uint64_t* words, uint64_t nwords, uint64_t bit_index, uint64_t count, Group&& group) {
  if (count == 0) return;
  const uint64_t end = bit_index + count;
  const uint64_t needed = end / 64 + (end % 64 != 0 ? 1 : 0);
  if (nwords < needed) {
    tarnel_stop("words slice has " + std::to_string(nwords) + " entries, need at least " + std::to_string(needed));
  }
  const unsigned shift = static_cast<unsigned>(bit_index % 64);
  uint64_t* out = words + bit_index / 64;
  const uint64_t whole = count / 64;
  const uint64_t rest = count % 64;
  if (shift == 0) {
    for (uint64_t k = 0; k < whole; ++k) out[k] |= group(k);
    if (rest != 0) out[whole] |= group(whole) & ((uint64_t{1} << rest) - 1);
    return;
  }
  for (uint64_t k = 0; k < whole; ++k) {
    const uint64_t g = group(k);
    out[k] |= g << shift;
    out[k + 1] |= g >> (64 - shift);
  }
  if (rest != 0) {
    const uint64_t g = group(whole) & ((uint64_t{1} << rest) - 1);
    out[whole] |= g << shift;
    if ((g >> (64 - shift)) != 0) out[whole + 1] |= g >> (64 - shift);
  }
}

// The same with one predicate per row: bit bit_index + i is set when
// `pred(i)` holds.
template <class Pred>
inline void pack_bits_at(uint64_t* words, uint64_t nwords, uint64_t bit_index, uint64_t count, Pred&& pred) {
  const uint64_t whole = count / 64;
  pack_words_at(words, nwords, bit_index, count, [&](uint64_t k) {
    const uint64_t base = k * 64;
    if (k < whole) return pack_word([&](uint64_t j) { return pred(base + j); });
    uint64_t g = 0;
    for (uint64_t j = 0; base + j < count; ++j) g |= static_cast<uint64_t>(pred(base + j)) << j;
    return g;
  });
}

}  // namespace tarnel
