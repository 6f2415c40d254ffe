#pragma once
// How one take call turns ranks into child positions, and the check of all
// ranks against the true count that runs before any gather. Shared by the
// value gather (fixed_width.cpp) and the position gather (rank.cpp).

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "tarnel/array/arrays/filter/filter_take_fixed_width.hpp"
#include "tarnel/error/stop.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel::fixed_width::detail {

// The position of rank k for each way of finding it; chosen once per call
// so that the gather loops hold no switch.
struct RunPosition {
  uint64_t first;
  uint64_t operator()(uint64_t rank) const { return first + rank; }
};
struct ListPosition {
  const uint64_t* positions;
  uint64_t operator()(uint64_t rank) const { return positions[rank]; }
};
struct IdentityPosition {
  uint64_t operator()(uint64_t rank) const { return rank; }
};
struct SelectPosition {
  const Mask* mask;
  uint64_t operator()(uint64_t rank) const { return mask->rank(rank); }
};

// Calls `f` with the position finder for `n` indices over `mask`.
template <class F>
decltype(auto) with_rank_road(const Mask& mask, uint64_t true_count, uint64_t n, F&& f) {
  if (const std::optional<uint64_t> first = mask.first()) {
    const std::optional<uint64_t> last = mask.last();
    if (last && *last - *first + 1 == true_count) return f(RunPosition{*first});
  }
  if (n > take_threshold(true_count)) {
    switch (mask.kind()) {
      case Mask::Kind::AllTrue: return f(IdentityPosition{});
      case Mask::Kind::Values: return f(ListPosition{mask.values()->indices().data()});
      case Mask::Kind::AllFalse: break;
    }
    TN_UNREACHABLE("empty filters are handled by take preconditions");
  }
  return f(SelectPosition{&mask});
}

// The rank of the first valid index whose rank is not below `true_count`,
// among the first `n` indices. The maximum is taken first, branch-free, so
// that the common case (every rank fits) costs one pass that vectorises.
template <class I>
std::optional<uint64_t> first_rank_out_of_range(std::span<const I> indices, const BitBuffer* validity, size_t n,
                                                uint64_t true_count) {
  const I* idx = indices.data();
  uint64_t largest = 0;
  if (validity == nullptr) {
    for (size_t i = 0; i < n; ++i) largest = std::max(largest, rank_of(idx[i]));
  } else {
    const BitChunks words = validity->chunks();
    for (size_t start = 0; start < n; start += 64) {
      const uint64_t word = words.word(start / 64);
      const size_t count = std::min<size_t>(64, n - start);
      for (size_t j = 0; j < count; ++j) {
        const uint64_t valid = (word >> j) & 1;
        largest = std::max(largest, rank_of(idx[start + j]) * valid);
      }
    }
  }
  if (largest < true_count) [[likely]]
    return std::nullopt;
  for (size_t i = 0; i < n; ++i) {
    if (validity != nullptr && !validity->value(i)) continue;
    if (const uint64_t rank = rank_of(idx[i]); rank >= true_count) return rank;
  }
  return std::nullopt;  // not reached: the maximum came from one of them
}

// The check every gather runs first: an out-of-range rank is the error; a
// validity shorter than the indices stops where the first index without a
// bit would be read, as a lane-by-lane loop would.
template <class I>
TarnelResult<void> check_ranks(std::span<const I> indices, const BitBuffer* validity, uint64_t true_count) {
  const size_t n = indices.size();
  const size_t covered = validity == nullptr ? n : std::min<size_t>(n, validity->len());
  if (const std::optional<uint64_t> rank = first_rank_out_of_range(indices, validity, covered, true_count))
    return TarnelError::out_of_bounds(*rank, 0, true_count);
  if (covered < n) (void)validity->value(covered);
  return tarnel::ok();
}

// Calls `write(i, position)` for every valid index i, `write_null(i)` for the
// others, in index order; ranks must have been checked.
template <class I, class Position, class Write, class WriteNull>
[[gnu::always_inline]] inline void for_each_position(std::span<const I> indices, const BitBuffer* validity,
                                                     Position position, Write write, WriteNull write_null) {
  const I* idx = indices.data();
  const size_t n = indices.size();
  if (validity == nullptr) {
    for (size_t i = 0; i < n; ++i) write(i, position(rank_of(idx[i])));
    return;
  }
  const BitChunks words = validity->chunks();
  for (size_t start = 0; start < n; start += 64) {
    const uint64_t word = words.word(start / 64);
    const size_t count = std::min<size_t>(64, n - start);
    for (size_t j = 0; j < count; ++j) {
      if ((word >> j) & 1) {
        write(start + j, position(rank_of(idx[start + j])));
      } else {
        write_null(start + j);
      }
    }
  }
}

}  // namespace tarnel::fixed_width::detail
