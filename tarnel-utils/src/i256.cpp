/*
 * Implements the larger operations of a signed 256-bit integer: conversion to and from bytes,
 * doubles and decimal text, and multiplication, division, remainder and power. Most take the
 * absolute values, compute on unsigned `U256` magnitudes and put the sign back at the end. The
 * checked forms return none when a result does not exist or fit, while the division operators stop
 * on a zero divisor and wrap for min() / -1.
 */
#include "tarnel/utils/i256.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tarnel/utils/debug.hpp"

namespace tarnel {
namespace {

using u128 = unsigned __int128;
using s128 = __int128;

// The unsigned 256-bit magnitude, four 64-bit limbs, least significant first.
struct U256 {
  std::uint64_t w[4] = {0, 0, 0, 0};

  // Copies the bit pattern, so the top bit counts as 2^255 and not as a sign. Callers pass
  // `unsigned_abs()` for values that may be negative.
  static U256 from(const i256& v) {
    U256 r;
    const u128 lo = v.low(), hi = static_cast<u128>(v.high());
    r.w[0] = static_cast<std::uint64_t>(lo);
    r.w[1] = static_cast<std::uint64_t>(lo >> 64);
    r.w[2] = static_cast<std::uint64_t>(hi);
    r.w[3] = static_cast<std::uint64_t>(hi >> 64);
    return r;
  }
  i256 to_i256() const {
    const u128 lo = (static_cast<u128>(w[1]) << 64) | w[0];
    const u128 hi = (static_cast<u128>(w[3]) << 64) | w[2];
    return i256::from_parts(lo, static_cast<s128>(hi));
  }
  bool is_zero() const { return (w[0] | w[1] | w[2] | w[3]) == 0; }
  // The position of the highest set bit plus one: 0 for zero, 65 for 2^64.
  unsigned bit_len() const {
    for (int i = 3; i >= 0; --i) {
      if (w[i] != 0) return static_cast<unsigned>(i * 64 + 64 - std::countl_zero(w[i]));
    }
    return 0;
  }
  bool bit(unsigned i) const { return ((w[i / 64] >> (i % 64)) & 1) != 0; }
  void set_bit(unsigned i) { w[i / 64] |= std::uint64_t{1} << (i % 64); }
  friend bool operator<(const U256& a, const U256& b) {
    for (int i = 3; i >= 0; --i) {
      if (a.w[i] != b.w[i]) return a.w[i] < b.w[i];
    }
    return false;
  }
  void sub(const U256& b) {
    std::uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
      // When the limb is too small the 128-bit difference wraps and its upper half becomes all
      // ones, whose lowest bit is the next borrow. The whole result is right only if `b` is not
      // larger than this value.
      const u128 d = static_cast<u128>(w[i]) - b.w[i] - borrow;
      w[i] = static_cast<std::uint64_t>(d);
      borrow = static_cast<std::uint64_t>(d >> 64) & 1;
    }
  }
  // Logical shifts by less than 256.
  U256 shl(unsigned n) const {
    U256 r;
    const unsigned limbs = n / 64, bits = n % 64;
    for (int i = 3; i >= static_cast<int>(limbs); --i) {
      std::uint64_t v = w[i - limbs] << bits;
      // The test for `bits` avoids a shift by 64, which is undefined. For n = 70, limb 2 gets w[1]
      // << 6 joined with w[0] >> 58.
      if (bits != 0 && i - static_cast<int>(limbs) - 1 >= 0) v |= w[i - limbs - 1] >> (64 - bits);
      r.w[i] = v;
    }
    return r;
  }
  U256 shr(unsigned n) const {
    U256 r;
    const unsigned limbs = n / 64, bits = n % 64;
    for (unsigned i = 0; i + limbs < 4; ++i) {
      std::uint64_t v = w[i + limbs] >> bits;
      if (bits != 0 && i + limbs + 1 < 4) v |= w[i + limbs + 1] << (64 - bits);
      r.w[i] = v;
    }
    return r;
  }
  // Divides in place by a 64-bit divisor, returning the remainder.
  std::uint64_t div_small(std::uint64_t d) {
    u128 rem = 0;
    for (int i = 3; i >= 0; --i) {
      const u128 cur = (rem << 64) | w[i];
      // `rem` is below `d`, so the quotient of each step fits 64 bits. `d` must not be zero.
      w[i] = static_cast<std::uint64_t>(cur / d);
      rem = cur % d;
    }
    return static_cast<std::uint64_t>(rem);
  }
  // Multiplies in place by a 64-bit factor and adds `add`; returns the carry out.
  std::uint64_t mul_add_small(std::uint64_t m, std::uint64_t add) {
    u128 carry = add;
    for (auto& limb : w) {
      // Cannot overflow: (2^64 - 1)^2 plus a 64-bit carry stays below 2^128.
      const u128 cur = static_cast<u128>(limb) * m + carry;
      limb = static_cast<std::uint64_t>(cur);
      carry = cur >> 64;
    }
    return static_cast<std::uint64_t>(carry);
  }
};

// Unsigned quotient and remainder; d is non-zero.
void divmod(const U256& n, const U256& d, U256& q, U256& r) {
  // The outputs are cleared before the inputs are read, so `q` must not be the same object as `n`
  // or `d`.
  q = U256{};
  if (n < d) {
    r = n;
    return;
  }
  if ((d.w[1] | d.w[2] | d.w[3]) == 0) {
    q = n;
    r = U256{};
    r.w[0] = q.div_small(d.w[0]);
    return;
  }
  if ((n.w[2] | n.w[3]) == 0) {
    // Both fit 128 bits: the native division is much faster.
    const u128 nn = (static_cast<u128>(n.w[1]) << 64) | n.w[0];
    const u128 dd = (static_cast<u128>(d.w[1]) << 64) | d.w[0];
    const u128 qq = nn / dd, rr = nn % dd;
    q.w[0] = static_cast<std::uint64_t>(qq);
    q.w[1] = static_cast<std::uint64_t>(qq >> 64);
    r = U256{};
    r.w[0] = static_cast<std::uint64_t>(rr);
    r.w[1] = static_cast<std::uint64_t>(rr >> 64);
    return;
  }
  // Shift-subtract over the bits where the quotient can be non-zero; the
  // divisor has more than 64 bits here, so the quotient has at most 192.
  const unsigned shift = n.bit_len() - d.bit_len();
  U256 rem = n;
  U256 div = d.shl(shift);
  // The divisor starts with its top bit aligned to the dividend's, so one subtraction per step is
  // enough. On small numbers, 13 / 3 starts at 3 << 2 = 12, leaves 1 and sets bit 2; 6 and 3 no
  // longer fit, giving quotient 4 and remainder 1.
  for (int i = static_cast<int>(shift); i >= 0; --i) {
    if (!(rem < div)) {
      rem.sub(div);
      q.set_bit(static_cast<unsigned>(i));
    }
    div = div.shr(1);
  }
  r = rem;
}

// Full 256 x 256 product; false when it needs more than 256 bits.
bool mul_fits(const U256& a, const U256& b, U256& out) {
  std::uint64_t res[8] = {};
  for (int i = 0; i < 4; ++i) {
    if (a.w[i] == 0) continue;
    u128 carry = 0;
    for (int j = 0; j < 4; ++j) {
      // The product and both 64-bit additions reach at most 2^128 - 1, so nothing is lost.
      const u128 cur = static_cast<u128>(a.w[i]) * b.w[j] + res[i + j] + carry;
      res[i + j] = static_cast<std::uint64_t>(cur);
      carry = cur >> 64;
    }
    // Earlier rows reached no further than `res[i + 3]`, so this limb is still zero and can be
    // assigned.
    res[i + 4] = static_cast<std::uint64_t>(carry);
  }
  if ((res[4] | res[5] | res[6] | res[7]) != 0) return false;
  std::copy(res, res + 4, out.w);
  return true;
}

// Applies a sign to a magnitude; none when it does not fit the signed range.
std::optional<i256> signed_from_magnitude(const U256& mag, bool negative) {
  // A set top bit means a magnitude of at least 2^255, one more than the largest positive value.
  const bool top = (mag.w[3] >> 63) != 0;
  const i256 v = mag.to_i256();
  if (!negative) {
    if (top) return std::nullopt;
    return v;
  }
  // 2^255 is exactly min(), whose pattern is its own negation.
  if (top && v != i256::min()) return std::nullopt;
  return -v;
}

[[noreturn]] void stop_div_by_zero() { tarnel_stop("attempt to divide by zero"); }

}  // namespace

i256 i256::from_le_bytes(const std::uint8_t* bytes) noexcept {
  u128 lo = 0, hi = 0;
  // Built by shifts from the highest byte down, so the result does not depend on the host's byte
  // order.
  for (int i = 15; i >= 0; --i) lo = (lo << 8) | bytes[i];
  for (int i = 31; i >= 16; --i) hi = (hi << 8) | bytes[i];
  return raw(lo, hi);
}

void i256::write_le_bytes(std::uint8_t* out) const noexcept {
  for (int i = 0; i < 16; ++i) out[i] = static_cast<std::uint8_t>(lo_ >> (8 * i));
  for (int i = 0; i < 16; ++i) out[16 + i] = static_cast<std::uint8_t>(hi_ >> (8 * i));
}

std::array<std::uint8_t, 32> i256::to_le_bytes() const noexcept {
  std::array<std::uint8_t, 32> out{};
  write_le_bytes(out.data());
  return out;
}

double i256::to_f64() const noexcept {
  if (const auto small = to_i128()) return static_cast<double>(*small);
  const U256 mag = U256::from(unsigned_abs());
  // A value outside 128 bits has a magnitude of at least 2^127, so `shift` lies between 64 and 192
  // and both shifts below stay under 256.
  const unsigned shift = mag.bit_len() - 64;
  std::uint64_t top = mag.shr(shift).w[0];
  // Fold the dropped bits into a sticky bit far below double precision, so
  // the one rounding of the 64-bit conversion is the correct one.
  if (!(mag.shl(256 - shift).is_zero())) top |= 1;
  const double m = std::ldexp(static_cast<double>(top), static_cast<int>(shift));
  return is_negative() ? -m : m;
}

std::optional<i256> i256::from_f64(double v) noexcept {
  if (!std::isfinite(v)) return std::nullopt;
  const double t = std::trunc(v);
  constexpr double kTwo255 = 0x1p255;
  // The bounds differ because -2^255 is representable and 2^255 is not.
  if (t >= kTwo255 || t < -kTwo255) return std::nullopt;
  const auto bits = std::bit_cast<std::uint64_t>(t);
  const int exp = static_cast<int>((bits >> 52) & 0x7ff);
  if (exp == 0) return i256{};  // zero (subnormals truncate to zero above)
  const std::uint64_t mant = (bits & 0xfffffffffffffULL) | (std::uint64_t{1} << 52);
  // The value is `mant` * 2^(exp - 1075), the bias 1023 plus 52 fraction bits. For 3.0, `exp` is
  // 1024 and `mant` is 3 * 2^51, so the shift of -51 gives back 3.
  const int shift = exp - 1075;
  i256 mag;
  if (shift >= 0) {
    mag = i256{mant} << static_cast<unsigned>(shift);
  } else {
    // `t` is whole, so the right shift drops only zero bits.
    mag = i256{shift <= -64 ? std::uint64_t{0} : mant >> -shift};
  }
  // -2^255 has a magnitude pattern equal to min(), and negating it keeps it.
  return (bits >> 63) != 0 ? -mag : mag;
}

std::string i256::to_string() const {
  U256 mag = U256::from(unsigned_abs());
  if (mag.is_zero()) return "0";
  // The largest power of ten that fits 64 bits, so each division yields 19 digits. A magnitude of
  // up to 2^255 has 77 digits and needs 5 chunks.
  constexpr std::uint64_t kChunk = 10'000'000'000'000'000'000ULL;  // 10^19
  std::uint64_t chunks[14];
  int n = 0;
  while (!mag.is_zero()) chunks[n++] = mag.div_small(kChunk);
  std::string out = is_negative() ? "-" : "";
  out += fmt::format("{}", chunks[n - 1]);
  // Every chunk after the first is padded to 19 digits: 10^19 splits into 1 and 0 and must print
  // as 1 followed by 19 zeros.
  for (int i = n - 2; i >= 0; --i) out += fmt::format("{:019}", chunks[i]);
  return out;
}

TarnelResult<i256> i256::from_string(std::string_view text) {
  bool negative = false;
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) {
    return TarnelError::other(fmt::format("cannot parse i256 from '{}': no digits", text));
  }
  U256 mag;
  bool overflow = false;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return TarnelError::other(fmt::format("cannot parse i256 from '{}': invalid digit", text));
    }
    // The loop goes on after an overflow, so that a bad character further on is reported as an
    // invalid digit and not as out of range.
    if (mag.mul_add_small(10, static_cast<std::uint64_t>(c - '0')) != 0) overflow = true;
  }
  // This also rejects magnitudes that fit 256 bits but not the signed range; -2^255 is accepted.
  std::optional<i256> v = overflow ? std::nullopt : signed_from_magnitude(mag, negative);
  if (!v) return TarnelError::other(fmt::format("cannot parse i256 from '{}': out of range", text));
  return *v;
}

void i256::fmt_debug(DebugWriter& w) const {
  w.tuple("i256").field_with([this](DebugWriter& inner) { inner.write(to_string()); }).finish();
}

std::optional<i256> i256::checked_mul(const i256& o) const noexcept {
  const bool negative = is_negative() != o.is_negative();
  const auto a = to_i128(), b = o.to_i128();
  if (a && b) {
    // Both magnitudes are at most 2^127, so the product fits 255 bits.
    const u128 ma = *a < 0 ? -static_cast<u128>(*a) : static_cast<u128>(*a);
    const u128 mb = *b < 0 ? -static_cast<u128>(*b) : static_cast<u128>(*b);
    const i256 p = i256{ma} * i256{mb};
    return negative ? -p : p;
  }
  U256 mag;
  // Two checks apply: the product must fit 256 bits here, and then the signed range.
  if (!mul_fits(U256::from(unsigned_abs()), U256::from(o.unsigned_abs()), mag)) return std::nullopt;
  return signed_from_magnitude(mag, negative);
}

std::optional<i256> i256::checked_div(const i256& o) const noexcept {
  if (o.is_zero()) return std::nullopt;
  // The quotient would be 2^255, which has no signed form.
  if (*this == min() && o == i256{-1}) return std::nullopt;
  U256 q, r;
  divmod(U256::from(unsigned_abs()), U256::from(o.unsigned_abs()), q, r);
  const i256 qv = q.to_i256();
  // Dividing magnitudes rounds toward zero: -7 / 2 gives 3, then -3.
  return is_negative() != o.is_negative() ? -qv : qv;
}

std::optional<i256> i256::checked_rem(const i256& o) const noexcept {
  if (o.is_zero()) return std::nullopt;
  // The remainder would be 0, but none is returned whenever `checked_div` has no quotient;
  // `operator%` returns 0 for this pair.
  if (*this == min() && o == i256{-1}) return std::nullopt;
  U256 q, r;
  divmod(U256::from(unsigned_abs()), U256::from(o.unsigned_abs()), q, r);
  const i256 rv = r.to_i256();
  // The remainder takes the dividend's sign (truncating division).
  return is_negative() ? -rv : rv;
}

// Both cases in which `checked_div` returns none are handled first, so the dereference has a
// value.
i256 operator/(const i256& a, const i256& b) {
  if (b.is_zero()) stop_div_by_zero();
  if (a == i256::min() && b == i256{-1}) return i256::min();
  return *a.checked_div(b);
}

i256 operator%(const i256& a, const i256& b) {
  if (b.is_zero()) tarnel_stop("attempt to calculate the remainder with a divisor of zero");
  if (a == i256::min() && b == i256{-1}) return i256{};
  return *a.checked_rem(b);
}

// Squares the base once per exponent bit and multiplies in those whose bit is set: for 5, binary
// 101, the result is base * base^4. An exponent of 0 gives 1, also for a zero base.
std::optional<i256> i256::checked_pow(std::uint32_t exp) const noexcept {
  i256 result = one();
  i256 base = *this;
  while (exp != 0) {
    if ((exp & 1) != 0) {
      const auto r = result.checked_mul(base);
      if (!r) return std::nullopt;
      result = *r;
    }
    exp >>= 1;
    // No squaring after the last bit, since that unused square could overflow and reject a result
    // that fits: 2^200 to the power 1 would fail on 2^400.
    if (exp != 0) {
      const auto b = base.checked_mul(base);
      if (!b) return std::nullopt;
      base = *b;
    }
  }
  return result;
}

}  // namespace tarnel
