// The AVX2 take: 32- and 64-bit values are fetched with gather instructions,
// several positions per step; 8- and 16-bit values use the scalar loop. Each
// lane is masked by its own range test, so a lane never reads outside the
// values even if the entry's range check were bypassed.
#include <immintrin.h>

#include <cstring>

#include "arrays/primitive/primitive_take_gather.hpp"
#include "tarnel/array/arrays/primitive/primitive_take.hpp"

namespace tarnel {

namespace {

#define TN_AVX2 __attribute__((target("avx2")))

// Lanes whose index is below m, compared as unsigned numbers (a sign-bit
// bias turns the signed compare into an unsigned one).
TN_AVX2 inline __m256i in_range_32(__m256i k, uint64_t m) {
  if (m > UINT32_MAX) return _mm256_set1_epi32(-1);
  const __m256i bias = _mm256_set1_epi32(INT32_MIN);
  const __m256i limit = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(m) ^ 0x80000000u));
  return _mm256_cmpgt_epi32(limit, _mm256_xor_si256(k, bias));
}

TN_AVX2 inline __m256i in_range_64(__m256i k, uint64_t m) {
  const __m256i bias = _mm256_set1_epi64x(INT64_MIN);
  const __m256i limit = _mm256_set1_epi64x(static_cast<int64_t>(m ^ 0x8000000000000000ull));
  return _mm256_cmpgt_epi64(limit, _mm256_xor_si256(k, bias));
}

// Eight 32-bit lane indices from position i.
template <class I>
TN_AVX2 inline __m256i load8_as_32(const I* p) {
  if constexpr (sizeof(I) == 1) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  } else if constexpr (sizeof(I) == 2) {
    return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  } else {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
}

// Four 64-bit lane indices from position i.
template <class I>
TN_AVX2 inline __m256i load4_as_64(const I* p) {
  if constexpr (sizeof(I) == 1) {
    int32_t four;
    std::memcpy(&four, p, 4);
    return _mm256_cvtepu8_epi64(_mm_cvtsi32_si128(four));
  } else if constexpr (sizeof(I) == 2) {
    return _mm256_cvtepu16_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  } else if constexpr (sizeof(I) == 4) {
    return _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  } else {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
}

// Positions after which a vector step may no longer start (i + L < n).
template <class W, class I>
constexpr uint64_t look_ahead() {
  if constexpr (sizeof(I) == 1) return 16;
  if constexpr (sizeof(W) == 4) return sizeof(I) == 8 ? 4 : 8;
  return sizeof(I) == 2 ? 8 : 4;
}

template <class I>
TN_AVX2 uint64_t gather32(const uint32_t* values, uint64_t m, const I* idx, uint64_t n, uint32_t* out) {
  constexpr uint64_t L = look_ahead<uint32_t, I>();
  const int* base = reinterpret_cast<const int*>(values);
  uint64_t i = 0;
  if constexpr (sizeof(I) == 8) {
    // Four 64-bit lane indices, four 32-bit results per step.
    const __m256i pick_low = _mm256_setr_epi32(0, 2, 4, 6, 0, 0, 0, 0);
    for (; i + L < n; i += 4) {
      const __m256i k = load4_as_64(idx + i);
      const __m128i mask =
          _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(in_range_64(k, m), pick_low));
      const __m128i got = _mm256_mask_i64gather_epi32(_mm_setzero_si128(), base, k, mask, 4);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), got);
    }
  } else {
    // The 32-bit lane form reads its indices as signed: past 2^31 values the
    // scalar loop serves (every index there is an ordinary position).
    if (sizeof(I) < 4 || m <= static_cast<uint64_t>(INT32_MAX) + 1) {
      for (; i + L < n; i += 8) {
        const __m256i k = load8_as_32(idx + i);
        const __m256i got = _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), base, k, in_range_32(k, m), 4);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), got);
      }
    }
  }
  return i;
}

template <class I>
TN_AVX2 uint64_t gather64(const uint64_t* values, uint64_t m, const I* idx, uint64_t n, uint64_t* out) {
  constexpr uint64_t L = look_ahead<uint64_t, I>();
  const long long* base = reinterpret_cast<const long long*>(values);
  uint64_t i = 0;
  for (; i + L < n; i += 4) {
    const __m256i k = load4_as_64(idx + i);
    const __m256i got = _mm256_mask_i64gather_epi64(_mm256_setzero_si256(), base, k, in_range_64(k, m), 8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), got);
  }
  return i;
}

template <class W, class I>
ArrayRef avx2_gather_take(const PrimitiveArray& values, const PrimitiveArray& indices, Validity validity) {
  const std::span<const W> v = take_detail::value_bits<W>(values);
  const std::span<const I> idx = indices.as_slice<I>();
  const uint64_t n = idx.size();
  if (v.empty()) return take_detail::finish(BufferMut<W>::zeroed(n), values.ptype(), std::move(validity));
  BufferMut<W> out = BufferMut<W>::with_capacity_aligned(n, Alignment(32));
  uint64_t done;
  if constexpr (sizeof(W) == 4) {
    done = gather32<I>(v.data(), v.size(), idx.data(), n, out.data());
  } else {
    done = gather64<I>(v.data(), v.size(), idx.data(), n, out.data());
  }
  take_detail::gather_scalar(v, idx, out.data(), done);
  out.set_len(n);
  // The recorded alignment is the value width; the start stays 32-byte aligned.
  BufferMut<W> recorded = std::move(out).aligned(Alignment::of<W>());
  return take_detail::finish(std::move(recorded), values.ptype(), std::move(validity));
}

ArrayRef avx2_gather(const PrimitiveArray& values, const PrimitiveArray& indices, Validity validity) {
  TN_ASSERT(ptype_is_unsigned_int(indices.ptype()), "indices.ptype().is_unsigned_int()");
  return match_each_unsigned_integer_ptype(indices.ptype(), [&]<class I>() {
    return match_each_ptype(values.ptype(), [&]<class T>() {
      if constexpr (sizeof(T) >= 4) {
        return avx2_gather_take<take_detail::Bits<T>, I>(values, indices, std::move(validity));
      } else {
        return take_detail::take_scalar(values, indices, std::move(validity));
      }
    });
  });
}

constinit const PrimitiveTakeKernel kAvx2{"Avx2TakeKernel", &avx2_gather};

}  // namespace

const PrimitiveTakeKernel& avx2_take_kernel() { return kAvx2; }

}  // namespace tarnel
