#pragma once
// The lane operations of the primitive casts, one per ordered pair of
// primitive lane types (u8 ... i64, f16, f32, f64):
//
// - `CheckedCast<F, T>`: the converted value and whether it fails. Integers
//   fail outside T's range; floats fail when NaN or when their truncation
//   toward zero lies outside T; conversions to floats never fail (nearest,
//   ties to even; beyond f32 or f16 an infinity of the same sign). A failing
//   lane stores 0. Half floats are widened exactly to f32 first, and every
//   conversion to f16 goes through f32 (so an f64 is rounded twice); NaNs
//   come out quiet.
// - `PlainCast<F, T>`: the cast for values already known to fit: integers
//   keep their low-order bits, floats saturate at T's limits, NaN gives 0.
//
// Both compute the value and the flag without branching on the lane, so a
// chunk vectorises. Half floats convert a chunk at a time (f16_lanes.hpp).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

#include <tarnel/utils/f16.hpp>

#include "tarnel/compute/lane_kernels/f16_lanes.hpp"
#include "tarnel/compute/lane_kernels/lanes.hpp"

namespace tarnel::lane_kernels {

template <class T>
concept CastLane = std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t> || std::is_same_v<T, uint32_t> ||
                   std::is_same_v<T, uint64_t> || std::is_same_v<T, int8_t> || std::is_same_v<T, int16_t> ||
                   std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t> || std::is_same_v<T, f16> ||
                   std::is_same_v<T, float> || std::is_same_v<T, double>;

namespace cast_detail {

template <class T>
inline constexpr bool is_half = std::is_same_v<T, f16>;
template <class T>
inline constexpr bool is_float = std::is_floating_point_v<T> || is_half<T>;

// Whether some F value lies outside what T can take.
template <class F, class T>
constexpr bool can_fail() {
  if constexpr (std::is_same_v<F, T> || is_float<T>) {
    return false;
  } else if constexpr (is_float<F>) {
    return true;
  } else {
    return !(std::in_range<T>(std::numeric_limits<F>::min()) && std::in_range<T>(std::numeric_limits<F>::max()));
  }
}

template <class G>
constexpr G pow2(int exponent) {
  G value = 1;
  for (int i = 0; i < exponent; ++i) value *= 2;
  return value;
}

// Integer x outside the range of integer T (only asked when some value is).
template <class F, class T>
[[gnu::always_inline]] constexpr bool int_out_of_range(F x) {
  using UF = std::make_unsigned_t<F>;
  if constexpr (std::is_unsigned_v<F>) {
    return x > static_cast<F>(std::numeric_limits<T>::max());
  } else if constexpr (std::is_unsigned_v<T>) {
    // Read as unsigned, a negative value is too large as well.
    if constexpr (sizeof(T) >= sizeof(F)) return x < 0;
    else return static_cast<UF>(x) > static_cast<UF>(std::numeric_limits<T>::max());
  } else {
    return x < static_cast<F>(std::numeric_limits<T>::min()) || x > static_cast<F>(std::numeric_limits<T>::max());
  }
}

// Float x (f32 or f64) whose truncation toward zero lies inside integer T;
// never NaN. The bounds are exclusive powers of two above, and below either
// MIN - 1 (exclusive) or, where the float cannot hold MIN - 1, MIN itself.
template <class G, class T>
[[gnu::always_inline]] constexpr bool float_fits(G x) {
  constexpr int bits = static_cast<int>(8 * sizeof(T));
  if constexpr (std::is_unsigned_v<T>) {
    return x > G(-1) && x < pow2<G>(bits);
  } else {
    constexpr G min = -pow2<G>(bits - 1);
    if constexpr (std::numeric_limits<G>::digits >= bits) return x > min - G(1) && x < -min;
    else return x >= min && x < -min;
  }
}

template <class F>
[[gnu::always_inline]] inline f16 to_half(F x) {
  return f16::from_f32(static_cast<float>(x));
}

}  // namespace cast_detail

template <CastLane F, CastLane T>
struct CheckedCast {
  static constexpr bool can_fail = cast_detail::can_fail<F, T>();

  [[gnu::always_inline]] Checked<T> operator()(F x) const noexcept {
    using namespace cast_detail;
    if constexpr (std::is_same_v<F, T>) {
      return {x, false};
    } else if constexpr (is_half<F>) {
      return CheckedCast<float, T>{}(widen_f16_lane(x));
    } else if constexpr (is_half<T>) {
      return {to_half(x), false};
    } else if constexpr (is_float<T>) {
      return {static_cast<T>(x), false};
    } else if constexpr (is_float<F>) {
      const bool ok = float_fits<F, T>(x);
      return {static_cast<T>(ok ? x : F(0)), !ok};
    } else if constexpr (!can_fail) {
      return {static_cast<T>(x), false};
    } else {
      const bool bad = int_out_of_range<F, T>(x);
      return {bad ? T(0) : static_cast<T>(x), bad};
    }
  }

  // Halves convert a chunk at a time, with the processor's instructions where present.
  uint64_t try_chunk(const F* in, T* out, size_t n) const
    requires(!std::is_same_v<F, T> && (cast_detail::is_half<F> || cast_detail::is_half<T>))
  {
    float lanes[LANES_PER_CHUNK];
    if constexpr (cast_detail::is_half<F>) {
      widen_f16(in, lanes, n);
      return detail::try_lanes(CheckedCast<float, T>{}, lanes, out, n);
    } else {
      for (size_t k = 0; k < n; ++k) lanes[k] = static_cast<float>(in[k]);
      narrow_to_f16(lanes, out, n);
      return 0;
    }
  }
};

template <CastLane F, CastLane T>
struct PlainCast {
  [[gnu::always_inline]] T operator()(F x) const noexcept {
    using namespace cast_detail;
    if constexpr (std::is_same_v<F, T>) {
      return x;
    } else if constexpr (is_half<F>) {
      return PlainCast<float, T>{}(widen_f16_lane(x));
    } else if constexpr (is_half<T>) {
      return to_half(x);
    } else if constexpr (is_float<T> || !is_float<F>) {
      return static_cast<T>(x);
    } else {
      const bool ok = float_fits<F, T>(x);
      const T converted = static_cast<T>(ok ? x : F(0));
      // Out of range: saturate by the sign; NaN compares false both ways and gives 0.
      const T saturated = x > F(0) ? std::numeric_limits<T>::max() : (x < F(0) ? std::numeric_limits<T>::min() : T(0));
      return ok ? converted : saturated;
    }
  }

  void map_chunk(const F* in, T* out, size_t n) const
    requires(!std::is_same_v<F, T> && (cast_detail::is_half<F> || cast_detail::is_half<T>))
  {
    float lanes[LANES_PER_CHUNK];
    if constexpr (cast_detail::is_half<F>) {
      widen_f16(in, lanes, n);
      detail::map_lanes(PlainCast<float, T>{}, lanes, out, n);
    } else {
      for (size_t k = 0; k < n; ++k) lanes[k] = static_cast<float>(in[k]);
      narrow_to_f16(lanes, out, n);
    }
  }
};

}  // namespace tarnel::lane_kernels
