// The AVX-512 VBMI block kernel: one byte permute per 64-byte half gathers
// each group's bytes into a 64-bit lane, the 8 x 8 transpose runs on eight
// lanes at once, and a two-register byte permute writes every output byte.
// GCC 12's AVX-512 headers fill the unused lanes of masked builtins from a
// self-initialised variable (`__Y = __Y`), which it then reports as
// uninitialised.
// Clang has no such warning, nor the "-Wmaybe-uninitialized" group.
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>

#include <cstdint>

#include "tarnel/fastlanes/bit_transpose.hpp"
#include "untranspose_groups.hpp"
#include "untranspose_targets.hpp"

namespace tarnel::fastlanes {

namespace {

using bit_transpose::rev4;

struct Tables {
  alignas(64) uint8_t gather[64];     // lane m, byte j <- half byte 8 j + m
  alignas(64) uint8_t scatter[2][64];  // output byte <- byte k of group g's lane (bit 6 picks the half)
};

constexpr Tables make_tables() {
  Tables t{};
  for (unsigned m = 0; m < 8; ++m) {
    for (unsigned j = 0; j < 8; ++j) t.gather[8 * m + j] = static_cast<uint8_t>(8 * j + m);
  }
  for (unsigned o = 0; o < 128; ++o) {
    const unsigned k = o / 16;
    const unsigned g = rev4(o % 16);  // rev4 is its own inverse
    t.scatter[o / 64][o % 64] = static_cast<uint8_t>(64 * (g / 8) + 8 * (g % 8) + k);
  }
  return t;
}

constexpr Tables kTables = make_tables();

__attribute__((target(TN_UNTRANSPOSE_VBMI_TARGET))) __m512i transpose_lanes(__m512i w) {
  const __m512i m1 = _mm512_set1_epi64(0x00AA00AA00AA00AALL);
  const __m512i m2 = _mm512_set1_epi64(0x0000CCCC0000CCCCLL);
  const __m512i m3 = _mm512_set1_epi64(0x00000000F0F0F0F0LL);
  __m512i t = _mm512_and_si512(_mm512_xor_si512(w, _mm512_srli_epi64(w, 7)), m1);
  w = _mm512_xor_si512(_mm512_xor_si512(w, t), _mm512_slli_epi64(t, 7));
  t = _mm512_and_si512(_mm512_xor_si512(w, _mm512_srli_epi64(w, 14)), m2);
  w = _mm512_xor_si512(_mm512_xor_si512(w, t), _mm512_slli_epi64(t, 14));
  t = _mm512_and_si512(_mm512_xor_si512(w, _mm512_srli_epi64(w, 28)), m3);
  return _mm512_xor_si512(_mm512_xor_si512(w, t), _mm512_slli_epi64(t, 28));
}

}  // namespace

__attribute__((target(TN_UNTRANSPOSE_VBMI_TARGET))) void untranspose_bits_vbmi(const uint8_t* in, uint8_t* out) {
  const __m512i gather = _mm512_load_si512(kTables.gather);
  const __m512i lo = transpose_lanes(_mm512_permutexvar_epi8(gather, _mm512_loadu_si512(in)));
  const __m512i hi = transpose_lanes(_mm512_permutexvar_epi8(gather, _mm512_loadu_si512(in + 64)));
  _mm512_storeu_si512(out, _mm512_permutex2var_epi8(lo, _mm512_load_si512(kTables.scatter[0]), hi));
  _mm512_storeu_si512(out + 64, _mm512_permutex2var_epi8(lo, _mm512_load_si512(kTables.scatter[1]), hi));
}

}  // namespace tarnel::fastlanes
