// The AVX-512 twin of the i64 decode: the processor converts eight 64-bit
// integers per instruction (vcvtqq2pd), which the portable loop cannot ask
// for on the base instruction set. The conversion rounds to nearest even,
// as the portable one does, and the two multiplies stay separate.
#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "alp_decode_kernels.hpp"

namespace tarnel::alp::kernels {

__attribute__((target("avx512f,avx512dq"))) void decode_i64_avx512(const int64_t* in, int64_t* out, size_t n, double pow_f,
                                                                     double inv_e) {
  const __m512d p = _mm512_set1_pd(pow_f);
  const __m512d q = _mm512_set1_pd(inv_e);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m512i ints = _mm512_loadu_si512(static_cast<const void*>(in + i));
    const __m512d x = _mm512_mul_pd(_mm512_cvtepi64_pd(ints), p);
    _mm512_storeu_pd(static_cast<void*>(out + i), _mm512_mul_pd(x, q));
  }
  if (i < n) {
    const __mmask8 tail = static_cast<__mmask8>((1U << (n - i)) - 1U);
    const __m512i ints = _mm512_maskz_loadu_epi64(tail, static_cast<const void*>(in + i));
    const __m512d x = _mm512_mul_pd(_mm512_cvtepi64_pd(ints), p);
    _mm512_mask_storeu_pd(static_cast<void*>(out + i), tail, _mm512_mul_pd(x, q));
  }
}

__attribute__((target("avx512f"))) void decode_i32_avx512(const int32_t* in, int32_t* out, size_t n, float pow_f, float inv_e) {
  const __m512 p = _mm512_set1_ps(pow_f);
  const __m512 q = _mm512_set1_ps(inv_e);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m512i ints = _mm512_loadu_si512(static_cast<const void*>(in + i));
    const __m512 x = _mm512_mul_ps(_mm512_cvtepi32_ps(ints), p);
    _mm512_storeu_ps(static_cast<void*>(out + i), _mm512_mul_ps(x, q));
  }
  if (i < n) {
    const __mmask16 tail = static_cast<__mmask16>((1U << (n - i)) - 1U);
    const __m512i ints = _mm512_maskz_loadu_epi32(tail, static_cast<const void*>(in + i));
    const __m512 x = _mm512_mul_ps(_mm512_cvtepi32_ps(ints), p);
    _mm512_mask_storeu_ps(static_cast<void*>(out + i), tail, _mm512_mul_ps(x, q));
  }
}

}  // namespace tarnel::alp::kernels

namespace tarnel::alp::kernels {

// Eight values at a time: scale, round by the magic constant, convert with
// the saturation of the scalar rule (NaN to 0, 2^63 and above to the
// maximum, below -2^63 to the minimum), decode and compare the bits.
__attribute__((target("avx512f,avx512dq"))) size_t encode_f64_avx512(const double* in, int64_t* out, size_t n,
                                                                      uint8_t e, uint8_t f) {
  const __m512d pe = _mm512_set1_pd(AlpFloat<double>::kPow10[e]);
  const __m512d inv_f = _mm512_set1_pd(AlpFloat<double>::kInvPow10[f]);
  const __m512d pf = _mm512_set1_pd(AlpFloat<double>::kPow10[f]);
  const __m512d inv_e = _mm512_set1_pd(AlpFloat<double>::kInvPow10[e]);
  const __m512d round = _mm512_set1_pd(AlpFloat<double>::kRound);
  const __m512d limit = _mm512_set1_pd(AlpFloat<double>::kIntLimit);
  const __m512i max = _mm512_set1_epi64(std::numeric_limits<int64_t>::max());
  const __m512i zero = _mm512_setzero_si512();
  size_t exceptions = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m512d v = _mm512_loadu_pd(in + i);
    const __m512d x = _mm512_mul_pd(_mm512_mul_pd(v, pe), inv_f);
    const __m512d r = _mm512_sub_pd(_mm512_add_pd(x, round), round);
    __m512i ints = _mm512_cvttpd_epi64(r);  // out of range and NaN give the minimum
    ints = _mm512_mask_mov_epi64(ints, _mm512_cmp_pd_mask(r, r, _CMP_UNORD_Q), zero);
    ints = _mm512_mask_mov_epi64(ints, _mm512_cmp_pd_mask(r, limit, _CMP_GE_OQ), max);
    _mm512_storeu_si512(static_cast<void*>(out + i), ints);
    const __m512d back = _mm512_mul_pd(_mm512_mul_pd(_mm512_cvtepi64_pd(ints), pf), inv_e);
    const __mmask8 same = _mm512_cmpeq_epi64_mask(_mm512_castpd_si512(back), _mm512_castpd_si512(v));
    exceptions += 8 - static_cast<size_t>(__builtin_popcount(same));
  }
  return exceptions + encode_portable<double>(in + i, out + i, n - i, e, f);
}

}  // namespace tarnel::alp::kernels

namespace tarnel::alp::kernels {

// ALP-RD's join of 64-bit values: eight codes widened to lane indices pick
// their left parts from the eight-entry table in one permute, ORed with the
// right parts. Codes are masked to the table as the portable loop masks
// them; the largest code seen is returned for the caller's check.
// GCC 12 warns inside its own widening and reduction intrinsics, which start
// from a deliberately undefined register: not a fault of this code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
__attribute__((target("avx512f"))) uint16_t join_u64_avx512(const uint16_t* codes, const uint64_t* table,
                                                             const uint64_t* right_in, uint64_t* out, size_t n) {
  const __m512i lefts = _mm512_loadu_si512(static_cast<const void*>(table));
  const __m512i seven = _mm512_set1_epi64(7);
  __m512i largest = _mm512_setzero_si512();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m512i code = _mm512_cvtepu16_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + i)));
    largest = _mm512_max_epu64(largest, code);
    const __m512i left = _mm512_permutexvar_epi64(_mm512_and_si512(code, seven), lefts);
    const __m512i right = _mm512_loadu_si512(static_cast<const void*>(right_in + i));
    _mm512_storeu_si512(static_cast<void*>(out + i), _mm512_or_si512(right, left));
  }
  auto max_code = static_cast<uint16_t>(_mm512_reduce_max_epu64(largest));
  for (; i < n; ++i) {
    max_code = std::max(max_code, codes[i]);
    out[i] = right_in[i] | table[codes[i] & 7];
  }
  return max_code;
}
#pragma GCC diagnostic pop

}  // namespace tarnel::alp::kernels
