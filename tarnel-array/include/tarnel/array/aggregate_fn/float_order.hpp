#pragma once
// The order of floating-point values wherever aggregates order them
// (minimum, maximum, sortedness): IEEE 754 totalOrder, computed on the bit
// patterns. The bits are read as a signed integer of the value's width, and
// every bit but the sign is inverted when the sign bit is set; the keys then
// compare as signed integers. So -0.0 < +0.0, NaNs with the sign bit set lie
// below negative infinity and the others above positive infinity, and two
// values are equal only when their bits are. 16-bit floats are ordered on
// their 16-bit patterns, never widened.

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "tarnel/array/dtype/ptype.hpp"
#include "tarnel/utils/f16.hpp"

namespace tarnel {

// The signed integer that orders like the float under totalOrder.
template <NativeFloat T>
constexpr auto total_order_key(T value) noexcept {
  if constexpr (std::is_same_v<T, f16>) {
    const auto bits = static_cast<int16_t>(value.to_bits());
    return static_cast<int16_t>(bits ^ ((bits >> 15) & 0x7fff));
  } else if constexpr (std::is_same_v<T, float>) {
    const auto bits = std::bit_cast<int32_t>(value);
    return bits ^ ((bits >> 31) & 0x7fffffff);
  } else {
    const auto bits = std::bit_cast<int64_t>(value);
    return bits ^ ((bits >> 63) & 0x7fffffffffffffffLL);
  }
}

// The float whose key is `key`: the key's transform is its own inverse.
template <NativeFloat T, class K>
constexpr T from_total_order_key(K key) noexcept {
  if constexpr (std::is_same_v<T, f16>) {
    const auto bits = static_cast<int16_t>(key ^ ((key >> 15) & 0x7fff));
    return f16::from_bits(static_cast<uint16_t>(bits));
  } else if constexpr (std::is_same_v<T, float>) {
    return std::bit_cast<float>(static_cast<int32_t>(key ^ ((key >> 31) & 0x7fffffff)));
  } else {
    return std::bit_cast<double>(static_cast<int64_t>(key ^ ((key >> 63) & 0x7fffffffffffffffLL)));
  }
}

// NaN of any sign and payload; an f16 by its bits ((bits & 0x7fff) > 0x7c00).
template <NativeFloat T>
constexpr bool is_nan_value(T value) noexcept {
  if constexpr (std::is_same_v<T, f16>) {
    return value.is_nan();
  } else {
    return value != value;
  }
}

// The order of one native value type: totalOrder keys for floats, the
// natural order for integers.
template <NativePType T>
constexpr auto order_key(T value) noexcept {
  if constexpr (NativeFloat<T>) {
    return total_order_key(value);
  } else {
    return value;
  }
}

}  // namespace tarnel
