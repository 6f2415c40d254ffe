#pragma once
// The arithmetic of ALP, shared by the encoder, the decoder, scalar access
// and the compare rewrites: the power-of-ten tables and the mapping of one
// value to its integer and back.
//
// Every operation rounds to the value's own type on its own, in the order
// written: (v * 10^e) * 10^-f to encode, (float(n) * 10^f) * 10^-e to
// decode. A contracted multiply-add or a wider intermediate would change
// which values round-trip, so these sources are built without contraction
// and refuse fast-math.

#ifdef __FAST_MATH__
#error "ALP needs IEEE arithmetic: build without -ffast-math"
#endif

#include <array>
#include <bit>
#include <cstdint>
#include <limits>

namespace tarnel::alp {

template <class T>
struct AlpFloat;

template <>
struct AlpFloat<float> {
  using Int = int32_t;
  using Bits = uint32_t;
  // Largest exponent an array may carry; the tables have one entry more.
  static constexpr uint8_t kMaxExponent = 10;
  // 1.5 * 2^23: adding and subtracting it rounds to an integer, ties to even.
  static constexpr float kRound = 12582912.0f;
  // 2^31: the first value too large for the integer.
  static constexpr float kIntLimit = 2147483648.0f;
  static constexpr std::array<float, 11> kPow10 = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                                   1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
  // The literals, not quotients 1 / 10^k.
  static constexpr std::array<float, 11> kInvPow10 = {1e-0f, 1e-1f, 1e-2f, 1e-3f, 1e-4f, 1e-5f,
                                                      1e-6f, 1e-7f, 1e-8f, 1e-9f, 1e-10f};
};

template <>
struct AlpFloat<double> {
  using Int = int64_t;
  using Bits = uint64_t;
  static constexpr uint8_t kMaxExponent = 18;
  // 1.5 * 2^52.
  static constexpr double kRound = 6755399441055744.0;
  // 2^63.
  static constexpr double kIntLimit = 9223372036854775808.0;
  static constexpr std::array<double, 24> kPow10 = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                    1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                    1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23};
  static constexpr std::array<double, 24> kInvPow10 = {1e-0,  1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7,
                                                       1e-8,  1e-9,  1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15,
                                                       1e-16, 1e-17, 1e-18, 1e-19, 1e-20, 1e-21, 1e-22, 1e-23};
};

template <class T>
using AlpInt = typename AlpFloat<T>::Int;

// x * 10^e * 10^-f, in T, before rounding.
template <class T>
inline T alp_scale(T v, uint8_t e, uint8_t f) {
  const T x = v * AlpFloat<T>::kPow10[e];
  return x * AlpFloat<T>::kInvPow10[f];
}

// Round to nearest, ties to even, by the magic constant (exact for
// magnitudes below 2^22 resp. 2^51; larger values are integers already or
// are exceptions).
template <class T>
inline T alp_fast_round(T x) {
  const T shifted = x + AlpFloat<T>::kRound;
  return shifted - AlpFloat<T>::kRound;
}

// The integer of T's width, truncating, saturating; NaN gives 0.
template <class T>
inline AlpInt<T> alp_saturate(T r) {
  using I = AlpInt<T>;
  if (r != r) return 0;
  if (r >= AlpFloat<T>::kIntLimit) return std::numeric_limits<I>::max();
  if (r < -AlpFloat<T>::kIntLimit) return std::numeric_limits<I>::min();
  return static_cast<I>(r);
}

template <class T>
inline AlpInt<T> alp_encode_value(T v, uint8_t e, uint8_t f) {
  return alp_saturate<T>(alp_fast_round<T>(alp_scale<T>(v, e, f)));
}

// The integer as a double with one rounding to nearest even, written with
// integer and floating adds only so that it vectorises where the processor
// has no 64-bit integer conversion: the high half is exact as a multiple of
// 2^32 offset by 2^52, the low half exact as 2^52 plus it, and the one
// rounding happens in their sum.
inline double alp_int_to_double(int64_t n) {
  const uint64_t u = std::bit_cast<uint64_t>(n);
  const double high = std::bit_cast<double>((u >> 32) ^ 0x4530000080000000ULL) -
                      std::bit_cast<double>(0x4530000080100000ULL);
  const double low = std::bit_cast<double>((u & 0xFFFFFFFFULL) | 0x4330000000000000ULL);
  return high + low;
}
inline float alp_int_to_float(int32_t n) { return static_cast<float>(n); }

template <class T>
inline T alp_int_to_float_type(AlpInt<T> n) {
  if constexpr (sizeof(T) == 8) {
    return alp_int_to_double(n);
  } else {
    return alp_int_to_float(n);
  }
}

// (float(n) * 10^f) * 10^-e, with the two factors already looked up.
template <class T>
inline T alp_decode_with(AlpInt<T> n, T pow_f, T inv_e) {
  const T x = alp_int_to_float_type<T>(n) * pow_f;
  return x * inv_e;
}

// The caller has checked e and f against the tables.
template <class T>
inline T alp_decode_value(AlpInt<T> n, uint8_t e, uint8_t f) {
  return alp_decode_with<T>(n, AlpFloat<T>::kPow10[f], AlpFloat<T>::kInvPow10[e]);
}

// Whether v comes back bit for bit from its integer under (e, f).
template <class T>
inline bool alp_round_trips(T v, AlpInt<T> n, uint8_t e, uint8_t f) {
  using B = typename AlpFloat<T>::Bits;
  return std::bit_cast<B>(alp_decode_value<T>(n, e, f)) == std::bit_cast<B>(v);
}

}  // namespace tarnel::alp
