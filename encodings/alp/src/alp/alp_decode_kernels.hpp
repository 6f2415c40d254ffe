#pragma once
// The decode loops over raw integers, portable and AVX-512, each writing the
// float's bits over the integer it came from.

#include <bit>
#include <cstddef>
#include <cstdint>

#include "tarnel/alp/alp_math.hpp"

namespace tarnel::alp::kernels {

// `out` may be `in` (the in-place decode) or a buffer of its own.
template <class T>
inline void decode_portable(const AlpInt<T>* in, AlpInt<T>* out, size_t n, T pow_f, T inv_e) {
  for (size_t i = 0; i < n; ++i) {
    out[i] = std::bit_cast<AlpInt<T>>(alp_decode_with<T>(in[i], pow_f, inv_e));
  }
}

void decode_i64_avx512(const int64_t* in, int64_t* out, size_t n, double pow_f, double inv_e);
void decode_i32_avx512(const int32_t* in, int32_t* out, size_t n, float pow_f, float inv_e);

// ALP-RD: out[i] = right_in[i] | table[codes[i] & 7] (table of 8 entries;
// `out` may be `right_in`); the largest code.
uint16_t join_u64_avx512(const uint16_t* codes, const uint64_t* table, const uint64_t* right_in, uint64_t* out,
                         size_t n);

}  // namespace tarnel::alp::kernels

namespace tarnel::alp::kernels {

// The encoder's first pass over a chunk: each value's integer into `out`,
// and the number of values that do not come back exactly.
template <class T>
inline size_t encode_portable(const T* in, AlpInt<T>* out, size_t n, uint8_t e, uint8_t f) {
  size_t exceptions = 0;
  for (size_t i = 0; i < n; ++i) {
    const AlpInt<T> encoded = alp_encode_value<T>(in[i], e, f);
    out[i] = encoded;
    exceptions += alp_round_trips<T>(in[i], encoded, e, f) ? 0 : 1;
  }
  return exceptions;
}

size_t encode_f64_avx512(const double* in, int64_t* out, size_t n, uint8_t e, uint8_t f);

}  // namespace tarnel::alp::kernels
