#pragma once
// Shared vocabulary of the lane kernels: the chunk width, what a lane
// operation returns, and the per-chunk loops that every kernel runs.
//
// A lane operation is a small const callable. A plain one maps F to T; a
// checked one maps F to `Checked<T>` and must be pure (a failing chunk is
// evaluated a second time to find its first failing lane) and must not branch
// on the failure: it computes the value, stores 0 for a failing lane, and
// returns the flag. An operation may declare `static constexpr bool can_fail
// = false`; the kernels then skip every failure test.
//
// An operation may also convert a whole chunk at once (used where a lane-wise
// form would not vectorise, e.g. half floats):
//   void map_chunk(const F* in, T* out, size_t n) const;          // plain
//   uint64_t try_chunk(const F* in, T* out, size_t n) const;      // checked: failure word
// with n <= LANES_PER_CHUNK and the same results as the lane-wise form.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnel::lane_kernels {

// One 64-bit word of mask or failure bits decides one chunk.
inline constexpr size_t LANES_PER_CHUNK = 64;

// What a checked lane operation yields for one lane.
template <class T>
struct Checked {
  T value;
  // 0 or 1. A byte, not a bool: GCC keeps a struct with a bool member in
  // memory inside the lane loop and then does not vectorise it.
  uint8_t failed;
};

// The result of a checked kernel: empty on success, else the index of the
// first failing lane (counted from the start of the values).
using FailingLane = std::optional<uint64_t>;

template <class Op, class F, class T>
concept PlainLaneOp = requires(const Op& op, F x) {
  { op(x) } -> std::convertible_to<T>;
};

template <class Op, class F, class T>
concept CheckedLaneOp = requires(const Op& op, F x) {
  { op(x) } -> std::same_as<Checked<T>>;
};

// False only for operations that declare that no lane can fail.
template <class Op>
inline constexpr bool lane_op_can_fail = [] {
  if constexpr (requires { Op::can_fail; }) return static_cast<bool>(Op::can_fail);
  return true;
}();

// A plain operation used where a checked one is expected (e.g. the masked
// kernel with a conversion that cannot fail).
template <class Op>
struct Infallible {
  static constexpr bool can_fail = false;
  Op op;
  template <class F>
  auto operator()(F x) const -> Checked<decltype(op(x))> {
    return {op(x), false};
  }
  template <class F, class T>
    requires requires(const Op& o, const F* in, T* out) { o.map_chunk(in, out, size_t{}); }
  uint64_t try_chunk(const F* in, T* out, size_t n) const {
    op.map_chunk(in, out, n);
    return 0;
  }
};
template <class Op>
Infallible(Op) -> Infallible<Op>;

namespace detail {

inline constexpr const char* OUT_LENGTH_MESSAGE = "out must have the same length as values";
inline constexpr const char* MASK_LENGTH_MESSAGE = "values and mask must have the same length";

// Stops with "internal error: entered unreachable code: cold_scan called
// without a failing lane".
[[noreturn]] void stop_cold_scan_without_failure();

// Bit k of the result is flags[k] (each 0 or 1), k < n <= 64.
[[gnu::always_inline]] inline uint64_t pack_flags(const uint8_t* flags, size_t n) {
#if defined(__SSE2__)
  if (n == LANES_PER_CHUNK) {
    uint64_t word = 0;
    for (size_t q = 0; q < 4; ++q) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags + 16 * q));
      v = _mm_cmpgt_epi8(v, _mm_setzero_si128());
      word |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(v))) << (16 * q);
    }
    return word;
  }
#endif
  uint64_t word = 0;
  for (size_t k = 0; k < n; ++k) word |= static_cast<uint64_t>(flags[k]) << k;
  return word;
}

// out[k] = op(in[k]) for k < n.
template <class F, class T, class Op>
[[gnu::always_inline]] inline void map_lanes(const Op& op, const F* in, T* out, size_t n) {
  if constexpr (requires { op.map_chunk(in, out, n); }) {
    op.map_chunk(in, out, n);
  } else {
    for (size_t k = 0; k < n; ++k) out[k] = static_cast<T>(op(in[k]));
  }
}

// Stores every lane's value and returns the failure word of the n lanes.
template <class F, class T, class Op>
[[gnu::always_inline]] inline uint64_t try_lanes(const Op& op, const F* in, T* out, size_t n) {
  if constexpr (requires { { op.try_chunk(in, out, n) } -> std::same_as<uint64_t>; }) {
    return op.try_chunk(in, out, n);
  } else if constexpr (!lane_op_can_fail<Op>) {
    for (size_t k = 0; k < n; ++k) out[k] = op(in[k]).value;
    return 0;
  } else {
    uint8_t flags[LANES_PER_CHUNK];
    for (size_t k = 0; k < n; ++k) {
      const Checked<T> r = op(in[k]);
      out[k] = r.value;
      flags[k] = static_cast<uint8_t>(r.failed);
    }
    return pack_flags(flags, n);
  }
}

}  // namespace detail
}  // namespace tarnel::lane_kernels
