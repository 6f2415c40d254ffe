// Nibble-lookup population count over 32-byte vectors.

#include <immintrin.h>

#include "tarnel/buffer/bit_count.hpp"

namespace tarnel {
namespace {

// Counts the bits of each byte by looking up its two nibbles: 0xB7 splits into 7 and 11, whose
// counts 3 and 3 add up to 6.
__attribute__((target("avx2"))) inline __m256i byte_counts(__m256i v, __m256i table, __m256i low4) {
  const __m256i lo = _mm256_and_si256(v, low4);
  // The shift works on 16-bit lanes and drags in bits of the neighbouring byte, which the mask
  // removes.
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(v, 4), low4);
  return _mm256_add_epi8(_mm256_shuffle_epi8(table, lo), _mm256_shuffle_epi8(table, hi));
}

}  // namespace

__attribute__((target("avx2"))) uint64_t count_ones_bytes_avx2(std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  // The 16 counts appear twice because the shuffle looks up within each 128-bit half.
  const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,  //
                                         0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i low4 = _mm256_set1_epi8(0x0F);
  const __m256i zero = _mm256_setzero_si256();
  __m256i acc = zero;

  // Four vectors' byte counts (at most 4 * 8 = 32 each) fit a byte before the
  // sum of absolute differences widens them to 64-bit lanes.
  while (n >= 128) {
    __m256i c = byte_counts(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), table, low4);
    c = _mm256_add_epi8(c, byte_counts(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), table, low4));
    c = _mm256_add_epi8(c, byte_counts(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64)), table, low4));
    c = _mm256_add_epi8(c, byte_counts(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 96)), table, low4));
    // Each 64-bit lane gains the sum of eight byte counts, at most 8 * 32 = 256 a round.
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(c, zero));
    p += 128;
    n -= 128;
  }
  // At most three whole vectors are left here.
  while (n >= 32) {
    const __m256i c = byte_counts(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), table, low4);
    acc = _mm256_add_epi64(acc, _mm256_sad_epu8(c, zero));
    p += 32;
    n -= 32;
  }
  const uint64_t vector_sum = static_cast<uint64_t>(_mm256_extract_epi64(acc, 0)) +
                              static_cast<uint64_t>(_mm256_extract_epi64(acc, 1)) +
                              static_cast<uint64_t>(_mm256_extract_epi64(acc, 2)) +
                              static_cast<uint64_t>(_mm256_extract_epi64(acc, 3));
  // The last 0 to 31 bytes are counted without vectors, so no load reads past the run.
  return vector_sum + count_ones_bytes_portable({p, n});
}

}  // namespace tarnel
