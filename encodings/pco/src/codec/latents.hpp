/*
 * Maps the bit pattern of a number to an unsigned latent that sorts in the same order as the
 * number, and back again. The general conversions pick the mapping by NumberKind at run time,
 * while the float-only pair does the same work without branches for tight loops. FloatOps supplies
 * arithmetic on raw float bits for each width, and the integer-float functions build on it to
 * number the integer-valued floats of both signs around the middle latent. Everything is stateless
 * and works on bit patterns, so a value's unsigned type L must have the same width as its number
 * type.
 */
#pragma once
// Number types and their latents: an order-preserving bijection between the
// numbers of a type and unsigned integers of the same width.

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include <tarnel/utils/f16.hpp>

#include "tarnel/pco/pco_codec.hpp"

namespace tarnel::pco {

enum class NumberKind : uint8_t { Unsigned, Signed, Float };

NumberKind number_kind(NumberType type);

// Declared without a general definition, so a width other than 8, 16, 32 or 64 fails to compile.
template <int Bits>
struct UintOf;
template <>
struct UintOf<8> {
  using type = uint8_t;
};
template <>
struct UintOf<16> {
  using type = uint16_t;
};
template <>
struct UintOf<32> {
  using type = uint32_t;
};
template <>
struct UintOf<64> {
  using type = uint64_t;
};

// The top bit alone, 0x80 for uint8_t. It is the latent of signed zero and of +0.0, so negative
// values lie below it.
template <class L>
constexpr L mid() {
  return static_cast<L>(L{1} << (sizeof(L) * 8 - 1));
}

template <class L>
L to_latent(NumberKind kind, L bits) {
  switch (kind) {
    case NumberKind::Unsigned: return bits;
    case NumberKind::Signed: return static_cast<L>(bits ^ mid<L>());
    case NumberKind::Float: return (bits & mid<L>()) ? static_cast<L>(~bits) : static_cast<L>(bits ^ mid<L>());
  }
  return bits;
}

template <class L>
L from_latent(NumberKind kind, L latent) {
  switch (kind) {
    case NumberKind::Unsigned: return latent;
    case NumberKind::Signed: return static_cast<L>(latent ^ mid<L>());
    // After the mapping a set top bit means a positive float, the reverse of the sign bit in the
    // number itself.
    case NumberKind::Float:
      return (latent & mid<L>()) ? static_cast<L>(latent ^ mid<L>()) : static_cast<L>(~latent);
  }
  return latent;
}

// The float mapping alone, for loops that know their kind.
template <class L>
inline L float_to_latent(L bits) {
  // `sign` is all ones for a negative float and zero otherwise. The xor therefore inverts every
  // bit or flips just the top one, as to_latent does with its branch.
  const L sign = static_cast<L>(0 - (bits >> (sizeof(L) * 8 - 1)));
  return static_cast<L>(bits ^ (sign | mid<L>()));
}
template <class L>
inline L float_from_latent(L latent) {
  const L negative = static_cast<L>((latent >> (sizeof(L) * 8 - 1)) ^ 1);
  return static_cast<L>(latent ^ (static_cast<L>(0 - negative) | mid<L>()));
}

// Explicit mantissa bits of the float of width sizeof(L) * 8.
template <class L>
constexpr uint32_t float_mantissa_bits() {
  if constexpr (sizeof(L) == 2) return 10;
  if constexpr (sizeof(L) == 4) return 23;
  return 52;
}

// Bit patterns of a float and its arithmetic, by width.
template <class L>
struct FloatOps;

template <>
struct FloatOps<uint16_t> {
  static double to_double(uint16_t bits) { return f16::from_bits(bits).to_f64(); }
  // Passing through f32 loses nothing for the arguments int_float gives it, which are at most
  // 2^11.
  static uint16_t from_integer(uint64_t a) { return f16::from_f32(static_cast<float>(a)).to_bits(); }
  static bool is_nan(uint16_t bits) { return (bits & 0x7fff) > 0x7c00; }
  static bool is_finite(uint16_t bits) { return (bits & 0x7c00) != 0x7c00; }
  // The exact product in f32 (11 x 11 significand bits), rounded once to f16.
  static uint16_t mul(uint16_t a, uint16_t b) {
    // A NaN operand is returned with its quiet bit set and its sign and payload kept, `a` winning
    // over `b`. Handling this by hand keeps the result bits independent of the platform's own NaN
    // choice.
    if (is_nan(a)) return static_cast<uint16_t>(a | 0x0200);
    if (is_nan(b)) return static_cast<uint16_t>(b | 0x0200);
    return f16::from_f32(f16::from_bits(a).to_f32() * f16::from_bits(b).to_f32()).to_bits();
  }
};

template <>
struct FloatOps<uint32_t> {
  static double to_double(uint32_t bits) { return std::bit_cast<float>(bits); }
  static uint32_t from_integer(uint64_t a) { return std::bit_cast<uint32_t>(static_cast<float>(a)); }
  static bool is_nan(uint32_t bits) { return (bits & 0x7fffffffu) > 0x7f800000u; }
  static bool is_finite(uint32_t bits) { return (bits & 0x7f800000u) != 0x7f800000u; }
  static uint32_t mul(uint32_t a, uint32_t b) {
    if (is_nan(a)) return a | 0x00400000u;
    if (is_nan(b)) return b | 0x00400000u;
    return std::bit_cast<uint32_t>(std::bit_cast<float>(a) * std::bit_cast<float>(b));
  }
};

template <>
struct FloatOps<uint64_t> {
  static double to_double(uint64_t bits) { return std::bit_cast<double>(bits); }
  static uint64_t from_integer(uint64_t a) { return std::bit_cast<uint64_t>(static_cast<double>(a)); }
  static bool is_nan(uint64_t bits) { return (bits & 0x7fffffffffffffffull) > 0x7ff0000000000000ull; }
  static bool is_finite(uint64_t bits) { return (bits & 0x7ff0000000000000ull) != 0x7ff0000000000000ull; }
  static uint64_t mul(uint64_t a, uint64_t b) {
    if (is_nan(a)) return a | 0x0008000000000000ull;
    if (is_nan(b)) return b | 0x0008000000000000ull;
    return std::bit_cast<uint64_t>(std::bit_cast<double>(a) * std::bit_cast<double>(b));
  }
};

// The float with an integer value that a FloatMult primary latent stands for:
// consecutive integers up to 2^(P+1), then consecutive bit patterns.
template <class L>
L int_float(L latent) {
  constexpr uint32_t p = float_mantissa_bits<L>();
  // Up to this value each integer has its own float. For f32 it is 2^24 = 16777216, and 16777217
  // no longer exists as a float.
  constexpr uint64_t limit = uint64_t{1} << (p + 1);
  const bool neg = latent < mid<L>();
  // Distance from zero, mirrored for negatives: mid + 3 gives 3.0 and mid - 4 gives -3.0. Latent
  // mid - 1 is -0.0, so both zeros survive a round trip.
  const uint64_t a = neg ? uint64_t{static_cast<L>(mid<L>() - 1 - latent)} : uint64_t{static_cast<L>(latent - mid<L>())};
  L bits;
  if (a < limit) {
    bits = FloatOps<L>::from_integer(a);
  } else {
    // Past the limit, one latent step is one step in the bit pattern: in f32, a = limit + 1 gives
    // 16777218.
    bits = static_cast<L>(FloatOps<L>::from_integer(limit) + (a - limit));
  }
  return neg ? static_cast<L>(bits ^ mid<L>()) : bits;
}

// The inverse of `int_float` for a float with an integer value.
template <class L>
L int_float_inverse(L bits) {
  constexpr uint32_t p = float_mantissa_bits<L>();
  constexpr uint64_t limit = uint64_t{1} << (p + 1);
  const L magnitude = static_cast<L>(bits & static_cast<L>(~mid<L>()));
  const double value = FloatOps<L>::to_double(magnitude);
  uint64_t a;
  // NaN and infinity fail this comparison and take the bit pattern branch, so they never reach the
  // integer cast. A fraction would be cut off by that cast, hence the need for an integer value.
  if (value < static_cast<double>(limit)) {
    a = static_cast<uint64_t>(value);
  } else {
    a = limit + (uint64_t{magnitude} - uint64_t{FloatOps<L>::from_integer(limit)});
  }
  const bool neg = (bits & mid<L>()) != 0;
  return neg ? static_cast<L>(mid<L>() - 1 - static_cast<L>(a)) : static_cast<L>(mid<L>() + static_cast<L>(a));
}

}  // namespace tarnel::pco
