#pragma once
// Decimal storage integers (8 to 256 bits) to f64: each stored integer is
// converted to the nearest f64 (exactly up to 32 bits) and multiplied by one
// factor, 10^-scale, that the caller computes once. The product is the only
// rounding after the conversion. No lane fails.

#include <cstdint>
#include <span>
#include <type_traits>

#include <tarnel/buffer/bit_buffer.hpp>
#include <tarnel/utils/i256.hpp>

#include "tarnel/compute/lane_kernels/map_into.hpp"

namespace tarnel::lane_kernels {

template <class F>
concept DecimalLane = std::is_same_v<F, int8_t> || std::is_same_v<F, int16_t> || std::is_same_v<F, int32_t> ||
                      std::is_same_v<F, int64_t> || std::is_same_v<F, __int128> || std::is_same_v<F, i256>;

template <DecimalLane F>
struct ScaleToF64 {
  // Held by value: a factor read through a reference could alias the output
  // and would be reloaded after every store.
  double factor;

  [[gnu::always_inline]] double operator()(F x) const noexcept {
    if constexpr (std::is_same_v<F, i256>) return x.to_f64() * factor;
    else return static_cast<double>(x) * factor;
  }
};

// out[i] = f64(values[i]) * factor, every row valid.
template <DecimalLane F>
void scale_into_f64(std::span<const F> values, std::span<double> out, const double& factor) {
  map_into(values, out, ScaleToF64<F>{factor});
}

// The same with a validity mask; every lane is converted whatever its bit.
template <DecimalLane F>
void scale_into_f64_masked(std::span<const F> values, const BitBuffer& mask, std::span<double> out,
                           const double& factor) {
  (void)try_map_into_masked(values, mask, out, Infallible{ScaleToF64<F>{factor}});
}

#define TN_LANE_DECIMAL_LANES(X) X(int8_t) X(int16_t) X(int32_t) X(int64_t) X(__int128) X(::tarnel::i256)
#define TN_LANE_SCALED_EXTERN(F)                                                                      \
  extern template void scale_into_f64<F>(std::span<const F>, std::span<double>, const double&);      \
  extern template void scale_into_f64_masked<F>(std::span<const F>, const BitBuffer&, std::span<double>, \
                                                const double&);
TN_LANE_DECIMAL_LANES(TN_LANE_SCALED_EXTERN)
#undef TN_LANE_SCALED_EXTERN

}  // namespace tarnel::lane_kernels
