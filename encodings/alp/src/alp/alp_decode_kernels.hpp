#pragma once
// The decode loops over raw integers, portable and AVX-512, each writing the
// float's bits over the integer it came from.

#include <bit>
#include <cstddef>
#include <cstdint>

#include "tarnel/alp/alp_math.hpp"

namespace tarnel::alp::kernels {

template <class T>
inline void decode_portable(AlpInt<T>* values, size_t n, T pow_f, T inv_e) {
  for (size_t i = 0; i < n; ++i) {
    values[i] = std::bit_cast<AlpInt<T>>(alp_decode_with<T>(values[i], pow_f, inv_e));
  }
}

void decode_i64_avx512(int64_t* values, size_t n, double pow_f, double inv_e);
void decode_i32_avx512(int32_t* values, size_t n, float pow_f, float inv_e);

}  // namespace tarnel::alp::kernels
