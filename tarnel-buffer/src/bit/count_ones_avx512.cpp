// Population count of 64-bit lanes with AVX-512 VPOPCNTDQ.

#include "bit/avx512_intrinsics.hpp"

#include "tarnel/buffer/bit_count.hpp"

namespace tarnel {

// The caller must have checked for both target features, since the instructions fault on a CPU
// without them. The loads need no alignment, and any length works: 300 bytes take one 256-byte
// round and leave 44 for the portable loop.
__attribute__((target("avx512f,avx512vpopcntdq"))) uint64_t count_ones_bytes_avx512(std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  size_t n = bytes.size();
  // Independent accumulators keep the adds off one dependency chain.
  __m512i acc0 = _mm512_setzero_si512();
  __m512i acc1 = _mm512_setzero_si512();
  __m512i acc2 = _mm512_setzero_si512();
  __m512i acc3 = _mm512_setzero_si512();
  while (n >= 256) {
    acc0 = _mm512_add_epi64(acc0, _mm512_popcnt_epi64(_mm512_loadu_si512(p)));
    acc1 = _mm512_add_epi64(acc1, _mm512_popcnt_epi64(_mm512_loadu_si512(p + 64)));
    acc2 = _mm512_add_epi64(acc2, _mm512_popcnt_epi64(_mm512_loadu_si512(p + 128)));
    acc3 = _mm512_add_epi64(acc3, _mm512_popcnt_epi64(_mm512_loadu_si512(p + 192)));
    p += 256;
    n -= 256;
  }
  // At most three vectors remain, so a single accumulator is enough.
  while (n >= 64) {
    acc0 = _mm512_add_epi64(acc0, _mm512_popcnt_epi64(_mm512_loadu_si512(p)));
    p += 64;
    n -= 64;
  }
  const __m512i acc = _mm512_add_epi64(_mm512_add_epi64(acc0, acc1), _mm512_add_epi64(acc2, acc3));
  return static_cast<uint64_t>(_mm512_reduce_add_epi64(acc)) + count_ones_bytes_portable({p, n});
}

}  // namespace tarnel
