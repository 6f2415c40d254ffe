#pragma once
// Kernels that convert a uniquely owned buffer in place, through a
// `ReinterpretSink`. Each chunk is copied out, converted and copied back, so
// every lane is read before its result overwrites it and the conversion loop
// works on separate memory (which lets it vectorise). The checked kernels
// stop after the first failing chunk: lanes up to its end hold results, later
// lanes still hold their source values.

#include <bit>
#include <cstddef>
#include <cstdint>

#include <tarnel/buffer/bit_buffer.hpp>
#include <tarnel/error/stop.hpp>

#include "tarnel/compute/lane_kernels/lanes.hpp"
#include "tarnel/compute/lane_kernels/sink.hpp"

namespace tarnel::lane_kernels {

namespace detail {

// Converts the chunk of `count` lanes at `start` through the sink and
// returns its failure word.
template <class F, class T, class Op>
[[gnu::always_inline]] inline uint64_t try_chunk_in_place(ReinterpretSink<F, T>& sink, size_t start, size_t count,
                                                          const Op& op) {
  F in[LANES_PER_CHUNK];
  T out[LANES_PER_CHUNK];
  sink.load_lanes(start, in, count);
  const uint64_t failures = try_lanes(op, in, out, count);
  sink.store_lanes(start, out, count);
  return failures;
}

// The chunks in order, the remainder last; stops at the first chunk whose
// failure word, ANDed with its mask word, is not zero. `mask_word(c)` gives
// the mask word of chunk c (c = n / 64 for the remainder).
template <class F, class T, class Op, class MaskWord>
FailingLane try_in_place_chunks(ReinterpretSink<F, T>& sink, const Op& op, const MaskWord& mask_word) {
  const size_t n = sink.len();
  const size_t whole = n - n % LANES_PER_CHUNK;
  for (size_t start = 0; start < whole; start += LANES_PER_CHUNK) {
    const uint64_t counted = try_chunk_in_place(sink, start, LANES_PER_CHUNK, op) & mask_word(start / LANES_PER_CHUNK);
    if (counted != 0) [[unlikely]]
      return start + static_cast<uint64_t>(std::countr_zero(counted));
  }
  if (whole < n) {
    const uint64_t counted = try_chunk_in_place(sink, whole, n - whole, op) & mask_word(whole / LANES_PER_CHUNK);
    if (counted != 0) [[unlikely]]
      return whole + static_cast<uint64_t>(std::countr_zero(counted));
  }
  return std::nullopt;
}

}  // namespace detail

// Lane i becomes op(lane i) as T.
template <class F, class T, class Op>
  requires PlainLaneOp<Op, F, T>
void map_in_place(ReinterpretSink<F, T>& sink, const Op& op) {
  const size_t n = sink.len();
  F in[LANES_PER_CHUNK];
  T out[LANES_PER_CHUNK];
  for (size_t start = 0; start < n; start += LANES_PER_CHUNK) {
    const size_t count = n - start < LANES_PER_CHUNK ? n - start : LANES_PER_CHUNK;
    sink.load_lanes(start, in, count);
    if (count == LANES_PER_CHUNK) {
      detail::map_lanes(op, in, out, LANES_PER_CHUNK);
    } else {
      detail::map_lanes(op, in, out, count);
    }
    sink.store_lanes(start, out, count);
  }
}

// Empty when no lane failed, else the first failing lane (the index comes
// for free from the chunk's failure word).
template <class F, class T, class Op>
  requires CheckedLaneOp<Op, F, T>
[[nodiscard]] FailingLane try_map_in_place(ReinterpretSink<F, T>& sink, const Op& op) {
  return detail::try_in_place_chunks(sink, op, [](size_t) { return ~uint64_t{0}; });
}

// As `try_map_in_place`; failures at clear mask bits are ignored.
template <class F, class T, class Op>
  requires CheckedLaneOp<Op, F, T>
[[nodiscard]] FailingLane try_map_in_place_masked(ReinterpretSink<F, T>& sink, const BitBuffer& mask, const Op& op) {
  assert_eq(sink.len(), mask.len(), detail::MASK_LENGTH_MESSAGE);
  const BitChunks words = mask.chunks();
  return detail::try_in_place_chunks(sink, op, [&words](size_t c) { return words.word(c); });
}

}  // namespace tarnel::lane_kernels
