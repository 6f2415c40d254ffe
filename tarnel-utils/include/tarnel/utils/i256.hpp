#pragma once
// Signed 256-bit two's-complement integer, the integer of decimal arithmetic.
// Held as two 128-bit halves so that addition and comparison (hot in decimal
// sums) are a handful of native operations. The arithmetic operators wrap;
// the checked_* forms return none on overflow.

#include <array>
#include <bit>
#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

#include "tarnel/error/bare_formatter.hpp"

#include "tarnel/error/error.hpp"

namespace tarnel {

class DebugWriter;

namespace i256_detail {
template <class T>
concept Integer = (std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_same_v<T, __int128> ||
                  std::is_same_v<T, unsigned __int128>;
template <class T>
concept SignedInteger = Integer<T> && (std::is_signed_v<T> || std::is_same_v<T, __int128>);
}  // namespace i256_detail

class i256 {
 public:
  using u128 = unsigned __int128;
  using s128 = __int128;

  constexpr i256() noexcept = default;

  // Every built-in integer converts exactly (signed ones sign-extend).
  template <i256_detail::Integer T>
  constexpr i256(T v) noexcept  // NOLINT(google-explicit-constructor): lossless
      : lo_(static_cast<u128>(v)) {
    if constexpr (i256_detail::SignedInteger<T>) {
      hi_ = v < 0 ? ~u128{0} : u128{0};
    }
  }

  // From the low 128 bits and the high 128 bits (signed).
  static constexpr i256 from_parts(u128 low, s128 high) noexcept { return raw(low, static_cast<u128>(high)); }
  constexpr u128 low() const noexcept { return lo_; }
  constexpr s128 high() const noexcept { return static_cast<s128>(hi_); }

  static constexpr i256 zero() noexcept { return {}; }
  static constexpr i256 one() noexcept { return raw(1, 0); }
  static constexpr i256 min() noexcept { return raw(0, u128{1} << 127); }
  static constexpr i256 max() noexcept { return raw(~u128{0}, ~u128{0} >> 1); }

  // ---- Little-endian bytes -------------------------------------------------
  static i256 from_le_bytes(const std::uint8_t* bytes) noexcept;
  static i256 from_le_bytes(const std::array<std::uint8_t, 32>& bytes) noexcept { return from_le_bytes(bytes.data()); }
  std::array<std::uint8_t, 32> to_le_bytes() const noexcept;
  void write_le_bytes(std::uint8_t* out) const noexcept;

  // ---- Queries -------------------------------------------------------------
  constexpr bool is_negative() const noexcept { return (hi_ >> 127) != 0; }
  constexpr bool is_zero() const noexcept { return (lo_ | hi_) == 0; }
  constexpr int signum() const noexcept { return is_negative() ? -1 : (is_zero() ? 0 : 1); }

  // ---- Conversions to narrower integers: none when the value does not fit --
  template <i256_detail::Integer T>
  constexpr std::optional<T> to() const noexcept;
  std::optional<std::int64_t> to_i64() const noexcept { return to<std::int64_t>(); }
  std::optional<s128> to_i128() const noexcept { return to<s128>(); }
  std::optional<std::uint64_t> to_u64() const noexcept { return to<std::uint64_t>(); }
  // The low 64 / 128 bits, reinterpreted (truncating).
  constexpr std::uint64_t as_u64_wrapping() const noexcept { return static_cast<std::uint64_t>(lo_); }
  constexpr s128 as_i128_wrapping() const noexcept { return static_cast<s128>(lo_); }

  // ---- Floating point --------------------------------------------------------
  // Rounded to nearest, ties to even.
  double to_f64() const noexcept;
  // Truncated toward zero; none for NaN, infinities and values outside the range.
  static std::optional<i256> from_f64(double v) noexcept;

  // ---- Text -------------------------------------------------------------------
  // Plain decimal integer, "-" in front when negative.
  std::string to_string() const;
  // An optional sign followed by at least one decimal digit, nothing else.
  static TarnelResult<i256> from_string(std::string_view text);
  // Debug form: "i256(-5)".
  void fmt_debug(DebugWriter& w) const;

  // ---- Comparison ---------------------------------------------------------------
  friend constexpr bool operator==(const i256& a, const i256& b) noexcept = default;
  friend constexpr std::strong_ordering operator<=>(const i256& a, const i256& b) noexcept {
    if (a.hi_ != b.hi_) return static_cast<s128>(a.hi_) <=> static_cast<s128>(b.hi_);
    return a.lo_ <=> b.lo_;
  }

  // ---- Wrapping arithmetic ---------------------------------------------------------
  friend constexpr i256 operator+(const i256& a, const i256& b) noexcept {
    const u128 lo = a.lo_ + b.lo_;
    return raw(lo, a.hi_ + b.hi_ + (lo < a.lo_ ? 1 : 0));
  }
  friend constexpr i256 operator-(const i256& a, const i256& b) noexcept {
    return raw(a.lo_ - b.lo_, a.hi_ - b.hi_ - (a.lo_ < b.lo_ ? 1 : 0));
  }
  constexpr i256 operator-() const noexcept { return i256{} - *this; }
  constexpr i256 operator~() const noexcept { return raw(~lo_, ~hi_); }
  friend constexpr i256 operator*(const i256& a, const i256& b) noexcept { return mul_wrapping(a, b); }
  // Truncating division and remainder; a zero divisor stops the program,
  // min() / -1 wraps to min().
  friend i256 operator/(const i256& a, const i256& b);
  friend i256 operator%(const i256& a, const i256& b);

  friend constexpr i256 operator&(const i256& a, const i256& b) noexcept { return raw(a.lo_ & b.lo_, a.hi_ & b.hi_); }
  friend constexpr i256 operator|(const i256& a, const i256& b) noexcept { return raw(a.lo_ | b.lo_, a.hi_ | b.hi_); }
  friend constexpr i256 operator^(const i256& a, const i256& b) noexcept { return raw(a.lo_ ^ b.lo_, a.hi_ ^ b.hi_); }
  // Shifts by 256 or more give 0 (left) or the sign fill (right, arithmetic).
  constexpr i256 operator<<(unsigned n) const noexcept;
  constexpr i256 operator>>(unsigned n) const noexcept;

  i256& operator+=(const i256& o) noexcept { return *this = *this + o; }
  i256& operator-=(const i256& o) noexcept { return *this = *this - o; }
  i256& operator*=(const i256& o) noexcept { return *this = *this * o; }
  i256& operator/=(const i256& o) { return *this = *this / o; }
  i256& operator%=(const i256& o) { return *this = *this % o; }
  i256& operator<<=(unsigned n) noexcept { return *this = *this << n; }
  i256& operator>>=(unsigned n) noexcept { return *this = *this >> n; }

  // ---- Checked arithmetic -------------------------------------------------------------
  constexpr std::optional<i256> checked_add(const i256& o) const noexcept {
    const i256 r = *this + o;
    // Overflow when both operands have the sign that the result lacks.
    if (((hi_ ^ r.hi_) & (o.hi_ ^ r.hi_)) >> 127) return std::nullopt;
    return r;
  }
  constexpr std::optional<i256> checked_sub(const i256& o) const noexcept {
    const i256 r = *this - o;
    if (((hi_ ^ o.hi_) & (hi_ ^ r.hi_)) >> 127) return std::nullopt;
    return r;
  }
  constexpr std::optional<i256> checked_neg() const noexcept {
    if (*this == min()) return std::nullopt;
    return -*this;
  }
  std::optional<i256> checked_mul(const i256& o) const noexcept;
  // None for a zero divisor and for min() / -1.
  std::optional<i256> checked_div(const i256& o) const noexcept;
  std::optional<i256> checked_rem(const i256& o) const noexcept;
  // Exponentiation by squaring with every multiplication checked; exp 0 gives 1.
  std::optional<i256> checked_pow(std::uint32_t exp) const noexcept;
  // None for min().
  constexpr std::optional<i256> checked_abs() const noexcept { return is_negative() ? checked_neg() : *this; }

  // The magnitude as an unsigned 256-bit pattern (min() gives 2^255).
  constexpr i256 unsigned_abs() const noexcept { return is_negative() ? -*this : *this; }
  // Leading zero bits of the pattern read as unsigned.
  constexpr unsigned leading_zeros() const noexcept {
    const auto h = static_cast<std::uint64_t>(hi_ >> 64), hl = static_cast<std::uint64_t>(hi_);
    const auto lh = static_cast<std::uint64_t>(lo_ >> 64), ll = static_cast<std::uint64_t>(lo_);
    if (h) return static_cast<unsigned>(std::countl_zero(h));
    if (hl) return 64 + static_cast<unsigned>(std::countl_zero(hl));
    if (lh) return 128 + static_cast<unsigned>(std::countl_zero(lh));
    return 192 + static_cast<unsigned>(std::countl_zero(ll));
  }

 private:
  static constexpr i256 raw(u128 lo, u128 hi) noexcept {
    i256 r;
    r.lo_ = lo;
    r.hi_ = hi;
    return r;
  }
  static constexpr u128 mul_64(std::uint64_t a, std::uint64_t b) noexcept { return static_cast<u128>(a) * b; }
  static constexpr i256 mul_wrapping(const i256& a, const i256& b) noexcept {
    // Low 256 bits of the product: lo*lo in full, plus the cross terms' low halves.
    const auto a0 = static_cast<std::uint64_t>(a.lo_), a1 = static_cast<std::uint64_t>(a.lo_ >> 64);
    const auto b0 = static_cast<std::uint64_t>(b.lo_), b1 = static_cast<std::uint64_t>(b.lo_ >> 64);
    const u128 p00 = mul_64(a0, b0), p01 = mul_64(a0, b1), p10 = mul_64(a1, b0), p11 = mul_64(a1, b1);
    const u128 mid = (p00 >> 64) + static_cast<std::uint64_t>(p01) + static_cast<std::uint64_t>(p10);
    const u128 lo = (mid << 64) | static_cast<std::uint64_t>(p00);
    const u128 hi = p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64) + a.lo_ * b.hi_ + a.hi_ * b.lo_;
    return raw(lo, hi);
  }

  u128 lo_ = 0;
  u128 hi_ = 0;
};

template <i256_detail::Integer T>
constexpr std::optional<T> i256::to() const noexcept {
  if constexpr (std::is_same_v<T, unsigned __int128>) {
    if (hi_ != 0) return std::nullopt;
    return lo_;
  } else if constexpr (std::is_same_v<T, __int128>) {
    // Fits when the high half is the sign extension of the low half.
    if (hi_ != ((lo_ >> 127) != 0 ? ~u128{0} : u128{0})) return std::nullopt;
    return static_cast<T>(lo_);
  } else {
    if (*this < i256{std::numeric_limits<T>::min()} || *this > i256{std::numeric_limits<T>::max()}) {
      return std::nullopt;
    }
    return static_cast<T>(lo_);
  }
}

constexpr i256 i256::operator<<(unsigned n) const noexcept {
  if (n == 0) return *this;
  if (n >= 256) return {};
  if (n >= 128) return raw(0, lo_ << (n - 128));
  return raw(lo_ << n, (hi_ << n) | (lo_ >> (128 - n)));
}

constexpr i256 i256::operator>>(unsigned n) const noexcept {
  const u128 fill = is_negative() ? ~u128{0} : 0;
  if (n == 0) return *this;
  if (n >= 256) return raw(fill, fill);
  if (n >= 128) {
    const unsigned k = n - 128;
    const u128 lo = k == 0 ? hi_ : (hi_ >> k) | (fill << (128 - k));
    return raw(lo, fill);
  }
  return raw((lo_ >> n) | (hi_ << (128 - n)), (hi_ >> n) | (fill << (128 - n)));
}

}  // namespace tarnel

// Display: signed decimal, written unpadded.
template <>
struct fmt::formatter<tarnel::i256> : tarnel::BareFormatter {
  template <class Ctx>
  auto format(const tarnel::i256& v, Ctx& ctx) const {
    return write(v.to_string(), ctx);
  }
};
