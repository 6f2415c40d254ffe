#pragma once
// The rescale plan of a decimal-to-decimal cast and the conversion of one
// value under it. Everything that does not depend on the value (the kind of
// rescale, the factor, the precision bounds) is decided once per cast; per
// value only a narrowing test, one checked multiplication or one 256-bit
// division, and two comparisons remain. A value converts exactly or not at
// all: no rounding, no saturation.

#include <cstdint>
#include <optional>
#include <type_traits>

#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/utils/i256.hpp"

namespace tarnel::decimal_cast {

enum class PlanKind : uint8_t { SameScale, ScaleUp, ScaleUpOverflow, ScaleDown, ScaleDownOverflow };

// -(10^p - 1) and 10^p - 1 in W; W must hold 10^p - 1.
template <DecimalNative W>
W max_for_precision(uint8_t precision) {
  if constexpr (std::is_same_v<W, i256>) {
    i256 p(1);
    for (uint8_t i = 0; i < precision; ++i) p = p * i256(10);
    return p - i256(1);
  } else {
    __int128 p = 1;
    for (uint8_t i = 0; i < precision; ++i) p *= 10;
    return static_cast<W>(p - 1);
  }
}

// Decimal digits of the largest power of ten that W holds.
template <DecimalNative W>
constexpr int max_power_digits() {
  if constexpr (std::is_same_v<W, int8_t>) return 2;
  if constexpr (std::is_same_v<W, int16_t>) return 4;
  if constexpr (std::is_same_v<W, int32_t>) return 9;
  if constexpr (std::is_same_v<W, int64_t>) return 18;
  if constexpr (std::is_same_v<W, __int128>) return 38;
  return 76;
}

template <DecimalNative T>
struct RescalePlan {
  PlanKind kind = PlanKind::SameScale;
  T factor{};  // ScaleUp
  T min{};     // SameScale, ScaleUp
  T max{};
  i256 down_factor{};  // ScaleDown, whatever T is
  i256 down_min{};
  i256 down_max{};
  // The same power of ten in the widths that sources of up to 64 and 128
  // bits divide in; 0 when it does not fit.
  int64_t down_factor_64 = 0;
  __int128 down_factor_128 = 0;

  template <class W>
  W down_factor_in() const {
    if constexpr (std::is_same_v<W, int64_t>) return down_factor_64;
    else return down_factor_128;
  }

  static RescalePlan make(int8_t from_scale, uint8_t to_precision, int8_t to_scale) {
    RescalePlan plan;
    const int16_t d = static_cast<int16_t>(to_scale) - static_cast<int16_t>(from_scale);
    if (d == 0) {
      plan.max = max_for_precision<T>(to_precision);
      plan.min = T(0) - plan.max;
      return plan;
    }
    if (d > 0) {
      if (d > max_power_digits<T>()) {
        plan.kind = PlanKind::ScaleUpOverflow;
        return plan;
      }
      plan.kind = PlanKind::ScaleUp;
      plan.factor = max_for_precision<T>(static_cast<uint8_t>(d)) + T(1);
      plan.max = max_for_precision<T>(to_precision);
      plan.min = T(0) - plan.max;
      return plan;
    }
    if (-d > 76) {
      plan.kind = PlanKind::ScaleDownOverflow;
      return plan;
    }
    plan.kind = PlanKind::ScaleDown;
    plan.down_factor = max_for_precision<i256>(static_cast<uint8_t>(-d)) + i256(1);
    if (-d <= max_power_digits<int64_t>()) plan.down_factor_64 = *plan.down_factor.template to<int64_t>();
    if (-d <= max_power_digits<__int128>()) plan.down_factor_128 = *plan.down_factor.template to<__int128>();
    plan.down_max = max_for_precision<i256>(to_precision);
    plan.down_min = i256(0) - plan.down_max;
    return plan;
  }
};

template <DecimalNative T>
std::optional<T> checked_mul(T a, T b) {
  if constexpr (std::is_same_v<T, i256>) {
    return a.checked_mul(b);
  } else {
    T out;
    if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
    return out;
  }
}

// One value of width S under a plan of width T; none when it cannot be cast.
template <DecimalNative S, DecimalNative T>
inline std::optional<T> rescale_value(const RescalePlan<T>& plan, S v) {
  switch (plan.kind) {
    case PlanKind::SameScale: {
      const std::optional<T> x = convert_decimal_native<T>(v);
      if (!x || *x < plan.min || *x > plan.max) return std::nullopt;
      return x;
    }
    case PlanKind::ScaleUp: {
      const std::optional<T> x = convert_decimal_native<T>(v);
      if (!x) return std::nullopt;
      const std::optional<T> p = checked_mul<T>(*x, plan.factor);
      if (!p || *p < plan.min || *p > plan.max) return std::nullopt;
      return p;
    }
    case PlanKind::ScaleDown: {
      if (v == S(0)) return T(0);
      if constexpr (!std::is_same_v<S, i256>) {
        // Narrower sources divide in 64 or 128 bits, with the same answer:
        // a power of ten beyond that width exceeds every such value, which
        // therefore leaves a remainder.
        using W = std::conditional_t<(sizeof(S) <= 8), int64_t, __int128>;
        const W factor = plan.template down_factor_in<W>();
        const W w = static_cast<W>(v);
        if (factor == 0 || w % factor != 0) return std::nullopt;
        const W q = w / factor;
        if (i256(q) < plan.down_min || i256(q) > plan.down_max) return std::nullopt;
        return convert_decimal_native<T>(q);
      }
      const i256 w(v);
      if (!(w % plan.down_factor).is_zero()) return std::nullopt;
      const i256 q = w / plan.down_factor;
      if (q < plan.down_min || q > plan.down_max) return std::nullopt;
      return convert_decimal_native<T>(q);
    }
    case PlanKind::ScaleUpOverflow:
    case PlanKind::ScaleDownOverflow:
      if (v == S(0)) return T(0);
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tarnel::decimal_cast
