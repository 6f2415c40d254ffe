#pragma once
// The conversion kernels of the primitive casts, one instance per ordered
// pair of primitive lane types, compiled once in this library:
//
//   convert_into          plain, for values known to fit (PlainCast)
//   try_convert_into      checked, every row valid
//   try_convert_into_masked  checked, only rows with a set mask bit can fail
//   convert_in_place / try_convert_in_place / try_convert_in_place_masked
//                         the same over a uniquely held buffer, for pairs of one width
//
// The caller allocates `out` with the length of `values` and drops it when a
// checked kernel reports a failing lane.

#include <cstdint>
#include <span>

#include <tarnel/buffer/bit_buffer.hpp>

#include "tarnel/compute/lane_kernels/cast_ops.hpp"
#include "tarnel/compute/lane_kernels/map_in_place.hpp"
#include "tarnel/compute/lane_kernels/map_into.hpp"

namespace tarnel::lane_kernels {

template <CastLane F, CastLane T>
void convert_into(std::span<const F> values, std::span<T> out) {
  map_into(values, out, PlainCast<F, T>{});
}

template <CastLane F, CastLane T>
[[nodiscard]] FailingLane try_convert_into(std::span<const F> values, std::span<T> out) {
  return try_map_into(values, out, CheckedCast<F, T>{});
}

template <CastLane F, CastLane T>
[[nodiscard]] FailingLane try_convert_into_masked(std::span<const F> values, const BitBuffer& mask,
                                                  std::span<T> out) {
  return try_map_into_masked(values, mask, out, CheckedCast<F, T>{});
}

template <CastLane F, CastLane T>
  requires(sizeof(F) == sizeof(T))
void convert_in_place(ReinterpretSink<F, T>& sink) {
  map_in_place(sink, PlainCast<F, T>{});
}

template <CastLane F, CastLane T>
  requires(sizeof(F) == sizeof(T))
[[nodiscard]] FailingLane try_convert_in_place(ReinterpretSink<F, T>& sink) {
  return try_map_in_place(sink, CheckedCast<F, T>{});
}

template <CastLane F, CastLane T>
  requires(sizeof(F) == sizeof(T))
[[nodiscard]] FailingLane try_convert_in_place_masked(ReinterpretSink<F, T>& sink, const BitBuffer& mask) {
  return try_map_in_place_masked(sink, mask, CheckedCast<F, T>{});
}

// The pairs, for explicit instantiation.
#define TN_LANE_CAST_TARGETS(X, F) \
  X(F, uint8_t)                    \
  X(F, uint16_t)                   \
  X(F, uint32_t)                   \
  X(F, uint64_t)                   \
  X(F, int8_t)                     \
  X(F, int16_t)                    \
  X(F, int32_t)                    \
  X(F, int64_t)                    \
  X(F, ::tarnel::f16)              \
  X(F, float)                      \
  X(F, double)
#define TN_LANE_CAST_PAIRS(X)          \
  TN_LANE_CAST_TARGETS(X, uint8_t)     \
  TN_LANE_CAST_TARGETS(X, uint16_t)    \
  TN_LANE_CAST_TARGETS(X, uint32_t)    \
  TN_LANE_CAST_TARGETS(X, uint64_t)    \
  TN_LANE_CAST_TARGETS(X, int8_t)      \
  TN_LANE_CAST_TARGETS(X, int16_t)     \
  TN_LANE_CAST_TARGETS(X, int32_t)     \
  TN_LANE_CAST_TARGETS(X, int64_t)     \
  TN_LANE_CAST_TARGETS(X, ::tarnel::f16) \
  TN_LANE_CAST_TARGETS(X, float)       \
  TN_LANE_CAST_TARGETS(X, double)
// Pairs of one width (the in-place instances).
#define TN_LANE_CAST_SAME_WIDTH_PAIRS(X)                                                                      \
  X(uint8_t, uint8_t) X(uint8_t, int8_t) X(int8_t, uint8_t) X(int8_t, int8_t)                                 \
  X(uint16_t, uint16_t) X(uint16_t, int16_t) X(uint16_t, ::tarnel::f16) X(int16_t, uint16_t)                 \
  X(int16_t, int16_t) X(int16_t, ::tarnel::f16) X(::tarnel::f16, uint16_t) X(::tarnel::f16, int16_t)         \
  X(::tarnel::f16, ::tarnel::f16) X(uint32_t, uint32_t) X(uint32_t, int32_t) X(uint32_t, float)             \
  X(int32_t, uint32_t) X(int32_t, int32_t) X(int32_t, float) X(float, uint32_t) X(float, int32_t)           \
  X(float, float) X(uint64_t, uint64_t) X(uint64_t, int64_t) X(uint64_t, double) X(int64_t, uint64_t)       \
  X(int64_t, int64_t) X(int64_t, double) X(double, uint64_t) X(double, int64_t) X(double, double)

#define TN_LANE_CAST_EXTERN(F, T)                                                                      \
  extern template void convert_into<F, T>(std::span<const F>, std::span<T>);                           \
  extern template FailingLane try_convert_into<F, T>(std::span<const F>, std::span<T>);                \
  extern template FailingLane try_convert_into_masked<F, T>(std::span<const F>, const BitBuffer&, std::span<T>);
#define TN_LANE_CAST_EXTERN_IN_PLACE(F, T)                                                            \
  extern template void convert_in_place<F, T>(ReinterpretSink<F, T>&);                                 \
  extern template FailingLane try_convert_in_place<F, T>(ReinterpretSink<F, T>&);                      \
  extern template FailingLane try_convert_in_place_masked<F, T>(ReinterpretSink<F, T>&, const BitBuffer&);
TN_LANE_CAST_PAIRS(TN_LANE_CAST_EXTERN)
TN_LANE_CAST_SAME_WIDTH_PAIRS(TN_LANE_CAST_EXTERN_IN_PLACE)
#undef TN_LANE_CAST_EXTERN
#undef TN_LANE_CAST_EXTERN_IN_PLACE

}  // namespace tarnel::lane_kernels
