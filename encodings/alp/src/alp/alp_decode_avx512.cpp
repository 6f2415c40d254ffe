// The AVX-512 twin of the i64 decode: the processor converts eight 64-bit
// integers per instruction (vcvtqq2pd), which the portable loop cannot ask
// for on the base instruction set. The conversion rounds to nearest even,
// as the portable one does, and the two multiplies stay separate.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "alp_decode_kernels.hpp"

namespace tarnel::alp::kernels {

__attribute__((target("avx512f,avx512dq"))) void decode_i64_avx512(int64_t* values, size_t n, double pow_f,
                                                                     double inv_e) {
  const __m512d p = _mm512_set1_pd(pow_f);
  const __m512d q = _mm512_set1_pd(inv_e);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m512i in = _mm512_loadu_si512(static_cast<const void*>(values + i));
    const __m512d x = _mm512_mul_pd(_mm512_cvtepi64_pd(in), p);
    _mm512_storeu_pd(static_cast<void*>(values + i), _mm512_mul_pd(x, q));
  }
  if (i < n) {
    const __mmask8 tail = static_cast<__mmask8>((1U << (n - i)) - 1U);
    const __m512i in = _mm512_maskz_loadu_epi64(tail, static_cast<const void*>(values + i));
    const __m512d x = _mm512_mul_pd(_mm512_cvtepi64_pd(in), p);
    _mm512_mask_storeu_pd(static_cast<void*>(values + i), tail, _mm512_mul_pd(x, q));
  }
}

__attribute__((target("avx512f"))) void decode_i32_avx512(int32_t* values, size_t n, float pow_f, float inv_e) {
  const __m512 p = _mm512_set1_ps(pow_f);
  const __m512 q = _mm512_set1_ps(inv_e);
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m512i in = _mm512_loadu_si512(static_cast<const void*>(values + i));
    const __m512 x = _mm512_mul_ps(_mm512_cvtepi32_ps(in), p);
    _mm512_storeu_ps(static_cast<void*>(values + i), _mm512_mul_ps(x, q));
  }
  if (i < n) {
    const __mmask16 tail = static_cast<__mmask16>((1U << (n - i)) - 1U);
    const __m512i in = _mm512_maskz_loadu_epi32(tail, static_cast<const void*>(values + i));
    const __m512 x = _mm512_mul_ps(_mm512_cvtepi32_ps(in), p);
    _mm512_mask_storeu_ps(static_cast<void*>(values + i), tail, _mm512_mul_ps(x, q));
  }
}

}  // namespace tarnel::alp::kernels
