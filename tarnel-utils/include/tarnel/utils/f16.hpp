#pragma once
// IEEE 754 binary16. Conversions are bit-exact software routines (constexpr,
// so constants can be built at compile time); narrowing rounds to nearest,
// ties to even. Arithmetic runs in f32 and rounds once: f32 carries more than
// twice the f16 precision plus two bits, so the double rounding is harmless.

#include <bit>
#include <compare>
#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace tarnel {

class DebugWriter;

class f16 {
 public:
  constexpr f16() noexcept = default;  // +0.0

  static constexpr f16 from_bits(std::uint16_t bits) noexcept {
    f16 h;
    h.bits_ = bits;
    return h;
  }
  constexpr std::uint16_t to_bits() const noexcept { return bits_; }

  static constexpr f16 from_f32(float value) noexcept;
  // Rounds once, straight from f64.
  static constexpr f16 from_f64(double value) noexcept;
  // Exact.
  constexpr float to_f32() const noexcept;
  constexpr double to_f64() const noexcept { return static_cast<double>(to_f32()); }

  explicit constexpr operator float() const noexcept { return to_f32(); }
  explicit constexpr operator double() const noexcept { return to_f64(); }

  constexpr bool is_nan() const noexcept { return (bits_ & 0x7fff) > 0x7c00; }
  constexpr bool is_infinite() const noexcept { return (bits_ & 0x7fff) == 0x7c00; }
  constexpr bool is_finite() const noexcept { return (bits_ & 0x7c00) != 0x7c00; }
  constexpr bool is_normal() const noexcept {
    const std::uint16_t exp = bits_ & 0x7c00;
    return exp != 0 && exp != 0x7c00;
  }
  constexpr bool is_subnormal() const noexcept { return (bits_ & 0x7c00) == 0 && (bits_ & 0x03ff) != 0; }
  constexpr bool is_zero() const noexcept { return (bits_ & 0x7fff) == 0; }
  constexpr bool is_sign_negative() const noexcept { return (bits_ & 0x8000) != 0; }

  // The IEEE total order: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
  constexpr std::strong_ordering total_cmp(f16 other) const noexcept {
    return total_key() <=> other.total_key();
  }

  // IEEE comparisons: NaN is unordered, -0 == +0.
  friend constexpr bool operator==(f16 a, f16 b) noexcept { return a.to_f32() == b.to_f32(); }
  friend constexpr std::partial_ordering operator<=>(f16 a, f16 b) noexcept {
    return a.to_f32() <=> b.to_f32();
  }

  constexpr f16 operator-() const noexcept { return from_bits(bits_ ^ 0x8000); }
  friend constexpr f16 operator+(f16 a, f16 b) noexcept { return from_f32(a.to_f32() + b.to_f32()); }
  friend constexpr f16 operator-(f16 a, f16 b) noexcept { return from_f32(a.to_f32() - b.to_f32()); }
  friend constexpr f16 operator*(f16 a, f16 b) noexcept { return from_f32(a.to_f32() * b.to_f32()); }
  friend constexpr f16 operator/(f16 a, f16 b) noexcept { return from_f32(a.to_f32() / b.to_f32()); }
  f16& operator+=(f16 o) noexcept { return *this = *this + o; }
  f16& operator-=(f16 o) noexcept { return *this = *this - o; }
  f16& operator*=(f16 o) noexcept { return *this = *this * o; }
  f16& operator/=(f16 o) noexcept { return *this = *this / o; }

  // Shortest decimal text that reads back to the same f16 value's exact f32,
  // never in exponent form ("1.5", "65504", "NaN", "-inf").
  std::string to_string() const;
  // Debug form: the f32 debug form of the exact value.
  void fmt_debug(DebugWriter& w) const;

  static constexpr f16 zero() noexcept { return from_bits(0x0000); }
  static constexpr f16 neg_zero() noexcept { return from_bits(0x8000); }
  static constexpr f16 one() noexcept { return from_bits(0x3c00); }
  static constexpr f16 infinity() noexcept { return from_bits(0x7c00); }
  static constexpr f16 neg_infinity() noexcept { return from_bits(0xfc00); }
  static constexpr f16 nan() noexcept { return from_bits(0x7e00); }
  static constexpr f16 max() noexcept { return from_bits(0x7bff); }         // 65504
  static constexpr f16 lowest() noexcept { return from_bits(0xfbff); }      // -65504
  static constexpr f16 min_positive() noexcept { return from_bits(0x0400); }  // 2^-14
  static constexpr f16 min_positive_subnormal() noexcept { return from_bits(0x0001); }  // 2^-24
  static constexpr f16 epsilon() noexcept { return from_bits(0x1400); }     // 2^-10

 private:
  constexpr std::int16_t total_key() const noexcept {
    // Negative values flip their magnitude bits so that a signed compare of
    // the patterns gives the total order.
    const auto s = static_cast<std::int16_t>(bits_);
    return static_cast<std::int16_t>(s ^ static_cast<std::int16_t>(static_cast<std::uint16_t>(s >> 15) >> 1));
  }

  std::uint16_t bits_ = 0;
};

namespace f16_detail {

// Rounds `mant` (an integer significand, implicit bit included) right by
// `shift` bits to nearest, ties to even. 0 < shift < 64.
constexpr std::uint64_t round_shift(std::uint64_t mant, unsigned shift) noexcept {
  const std::uint64_t kept = mant >> shift;
  const std::uint64_t rest = mant & ((std::uint64_t{1} << shift) - 1);
  const std::uint64_t half = std::uint64_t{1} << (shift - 1);
  return kept + ((rest > half || (rest == half && (kept & 1) != 0)) ? 1 : 0);
}

// Narrows a binary float with `mant_bits` fraction bits and exponent bias
// `bias` to binary16. `exp` is the biased exponent field, `exp_max` its
// all-ones value.
constexpr std::uint16_t narrow(std::uint16_t sign, int exp, int exp_max, int bias, std::uint64_t frac,
                               unsigned mant_bits) noexcept {
  if (exp == exp_max) {
    if (frac == 0) return sign | 0x7c00;
    // Keep the top ten payload bits and make it quiet.
    return static_cast<std::uint16_t>(sign | 0x7e00 | (frac >> (mant_bits - 10)));
  }
  const int e = exp - bias + 15;  // biased f16 exponent
  if (e >= 31) return sign | 0x7c00;
  if (e <= 0) {
    // Below 2^-25 (tie at exactly 2^-25 goes to the even zero) everything is zero.
    if (e < -10) return sign;
    const std::uint64_t mant = frac | (std::uint64_t{1} << mant_bits);
    const auto shift = static_cast<unsigned>(static_cast<int>(mant_bits) - 9 - e);
    // A carry out of the subnormal range lands on the smallest normal, as it should.
    return static_cast<std::uint16_t>(sign | round_shift(mant, shift));
  }
  const std::uint64_t mant = (static_cast<std::uint64_t>(e) << mant_bits) | frac;
  // A carry into the exponent is correct too, up to infinity.
  return static_cast<std::uint16_t>(sign | round_shift(mant, mant_bits - 10));
}

}  // namespace f16_detail

constexpr f16 f16::from_f32(float value) noexcept {
  const auto x = std::bit_cast<std::uint32_t>(value);
  const auto sign = static_cast<std::uint16_t>((x >> 16) & 0x8000);
  return from_bits(f16_detail::narrow(sign, static_cast<int>((x >> 23) & 0xff), 0xff, 127, x & 0x7fffff, 23));
}

constexpr f16 f16::from_f64(double value) noexcept {
  const auto x = std::bit_cast<std::uint64_t>(value);
  const auto sign = static_cast<std::uint16_t>((x >> 48) & 0x8000);
  return from_bits(f16_detail::narrow(sign, static_cast<int>((x >> 52) & 0x7ff), 0x7ff, 1023,
                                      x & 0xfffffffffffffULL, 52));
}

constexpr float f16::to_f32() const noexcept {
  const std::uint32_t sign = static_cast<std::uint32_t>(bits_ & 0x8000) << 16;
  const std::uint32_t exp = (bits_ >> 10) & 0x1f;
  std::uint32_t mant = bits_ & 0x3ff;
  if (exp == 0x1f) return std::bit_cast<float>(sign | 0x7f800000 | (mant << 13));
  if (exp == 0) {
    if (mant == 0) return std::bit_cast<float>(sign);
    // Subnormal: normalise so that the implicit bit lands on bit 10.
    const int lead = std::countl_zero(mant) - 21;  // zeros above bit 9 within the 10-bit field, plus one
    mant = (mant << lead) & 0x3ff;
    const auto e = static_cast<std::uint32_t>(127 - 14 - lead);
    return std::bit_cast<float>(sign | (e << 23) | (mant << 13));
  }
  return std::bit_cast<float>(sign | ((exp + 112) << 23) | (mant << 13));
}

}  // namespace tarnel

template <>
struct fmt::formatter<tarnel::f16> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(tarnel::f16 v, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(v.to_string(), ctx);
  }
};
