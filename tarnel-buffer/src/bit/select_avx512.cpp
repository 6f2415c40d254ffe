// Chunk counts for selection with AVX-512 VPOPCNTDQ.

#include "bit/avx512_intrinsics.hpp"

#include "bit/kernels.hpp"

namespace tarnel::bit_kernels {

namespace {

// Adds the eight 64-bit lanes into one total.
__attribute__((target("avx512f"))) inline uint64_t lane_sum(__m512i v) {
  return static_cast<uint64_t>(_mm512_reduce_add_epi64(v));
}

// Set bits per 64-bit word of the 64 bytes at `p`, which may be unaligned.
__attribute__((target("avx512f,avx512vpopcntdq"))) inline __m512i chunk_counts(const uint8_t* p) {
  return _mm512_popcnt_epi64(_mm512_loadu_si512(p));
}

}  // namespace

// Finds the chunk holding the set bit of zero-based rank `n` and leaves in `n` the rank inside it.
// With counts 10, 20, 30, 5 and n = 25 it returns 1 and n = 15. If the rank lies past all chunks
// it returns `chunks`, with `n` reduced by the total.
__attribute__((target("avx512f,avx512vpopcntdq"))) size_t skip_chunks_avx512(const uint8_t* data, size_t chunks,
                                                                             uint64_t& n) {
  size_t k = 0;
  // Four chunks per step while the rank lies beyond them; one horizontal sum each.
  for (; k + 4 <= chunks; k += 4) {
    const uint8_t* p = data + 64 * k;
    const __m512i sum = _mm512_add_epi64(_mm512_add_epi64(chunk_counts(p), chunk_counts(p + 64)),
                                         _mm512_add_epi64(chunk_counts(p + 128), chunk_counts(p + 192)));
    const uint64_t c = lane_sum(sum);
    // `n` is still unreduced here, so the loop below rescans these four chunks singly.
    if (n < c) break;
    n -= c;
  }
  for (; k < chunks; ++k) {
    const uint64_t c = lane_sum(chunk_counts(data + 64 * k));
    if (n < c) return k;
    n -= c;
  }
  return chunks;
}

// Bit position in the chunk of the set bit of rank `n`; `n` must be less than the chunk's set
// bits.
__attribute__((target("avx512f,avx512vpopcntdq,avx512vbmi2"))) uint64_t select_in_chunk_avx512(
    const CpuFeatures& cpu, const BitChunk512& chunk, uint64_t n) {
  alignas(64) uint64_t counts[8];
  _mm512_store_si512(counts, _mm512_popcnt_epi64(_mm512_loadu_si512(chunk.data())));
  for (unsigned i = 0; i < 8; ++i) {
    if (n < counts[i]) return 64 * i + select_in_word_with(cpu, chunk[i], n);
    n -= counts[i];
  }
  select_in_chunk_unreachable();
}

}  // namespace tarnel::bit_kernels
