#pragma once
// Kernels that convert n source lanes into a separate output of n lanes,
// chunk by chunk (64 lanes), the remainder last. The checked kernels store
// every lane of a chunk before they look at its failures and return at the
// end of the first failing chunk: later lanes are neither read nor written,
// and the caller drops the output.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include <tarnel/buffer/bit_buffer.hpp>
#include <tarnel/error/stop.hpp>

#include "tarnel/compute/lane_kernels/lanes.hpp"

namespace tarnel::lane_kernels {

// out[i] = op(values[i]) for every lane.
template <class F, class T, class Op>
  requires PlainLaneOp<Op, F, T>
void map_into(std::span<const F> values, std::span<T> out, const Op& op) {
  assert_eq(out.size(), values.size(), detail::OUT_LENGTH_MESSAGE);
  const size_t n = values.size();
  const size_t whole = n - n % LANES_PER_CHUNK;
  for (size_t start = 0; start < whole; start += LANES_PER_CHUNK)
    detail::map_lanes(op, values.data() + start, out.data() + start, LANES_PER_CHUNK);
  if (whole < n) detail::map_lanes(op, values.data() + whole, out.data() + whole, n - whole);
}

// The first failing lane in [start, start + count). Off the hot loop: only a
// chunk that is known to fail is scanned again.
template <class F, class Op>
[[gnu::noinline, gnu::cold]] uint64_t cold_scan(std::span<const F> values, uint64_t start, uint64_t count,
                                                const Op& op) {
  for (uint64_t i = start; i < start + count; ++i)
    if (op(values[i]).failed) return i;
  detail::stop_cold_scan_without_failure();
}

// Converts every lane; on a failure, returns the first failing lane after
// storing its whole chunk (0 in the failing lanes).
template <class F, class T, class Op>
  requires CheckedLaneOp<Op, F, T>
[[nodiscard]] FailingLane try_map_into(std::span<const F> values, std::span<T> out, const Op& op) {
  assert_eq(out.size(), values.size(), detail::OUT_LENGTH_MESSAGE);
  const size_t n = values.size();
  const size_t whole = n - n % LANES_PER_CHUNK;
  for (size_t start = 0; start < whole; start += LANES_PER_CHUNK) {
    const uint64_t failures = detail::try_lanes(op, values.data() + start, out.data() + start, LANES_PER_CHUNK);
    if constexpr (lane_op_can_fail<Op>)
      if (failures != 0) [[unlikely]]
        return cold_scan(values, start, LANES_PER_CHUNK, op);
  }
  if (whole < n) {
    const uint64_t failures = detail::try_lanes(op, values.data() + whole, out.data() + whole, n - whole);
    if constexpr (lane_op_can_fail<Op>)
      if (failures != 0) [[unlikely]]
        return cold_scan(values, whole, n - whole, op);
  }
  return std::nullopt;
}

// As `try_map_into`, but only lanes whose mask bit is set can fail; every lane
// is converted and stored regardless of its bit. The mask is read a word per
// chunk at whatever bit offset it has.
template <class F, class T, class Op>
  requires CheckedLaneOp<Op, F, T>
[[nodiscard]] FailingLane try_map_into_masked(std::span<const F> values, const BitBuffer& mask, std::span<T> out,
                                              const Op& op) {
  assert_eq(values.size(), mask.len(), detail::MASK_LENGTH_MESSAGE);
  assert_eq(out.size(), values.size(), detail::OUT_LENGTH_MESSAGE);
  const BitChunks words = mask.chunks();
  const size_t n = values.size();
  const size_t whole = n - n % LANES_PER_CHUNK;
  for (size_t start = 0; start < whole; start += LANES_PER_CHUNK) {
    const uint64_t failures = detail::try_lanes(op, values.data() + start, out.data() + start, LANES_PER_CHUNK);
    if constexpr (lane_op_can_fail<Op>) {
      const uint64_t counted = failures & words.word(start / LANES_PER_CHUNK);
      if (counted != 0) [[unlikely]]
        return start + static_cast<uint64_t>(std::countr_zero(counted));
    }
  }
  if (whole < n) {
    const uint64_t failures = detail::try_lanes(op, values.data() + whole, out.data() + whole, n - whole);
    if constexpr (lane_op_can_fail<Op>) {
      const uint64_t counted = failures & words.remainder_bits();
      if (counted != 0) [[unlikely]]
        return whole + static_cast<uint64_t>(std::countr_zero(counted));
    }
  }
  return std::nullopt;
}

}  // namespace tarnel::lane_kernels
