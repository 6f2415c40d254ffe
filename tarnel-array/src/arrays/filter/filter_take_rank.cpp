// Ranks in a filter's mask turned into child positions, and the test for a
// take that reads one run of the mask in order.

#include <algorithm>

#include "tarnel/array/arrays/filter/filter_take_fixed_width.hpp"

#include "arrays/filter/filter_take_rank.hpp"

namespace tarnel::fixed_width {

// One eightieth of the true count, held between 1 and 256: 800 true bits give 10, 40 give 0 raised
// to 1, and 100000 give 1250 cut to 256. The lower bound keeps a take of one index from ever
// exceeding it.
uint64_t take_threshold(uint64_t true_count) { return std::clamp<uint64_t>(true_count / 80, 1, 256); }

template <class I>
TarnelResult<Buffer<uint64_t>> rank_positions(const Mask& mask, std::span<const I> indices, const BitBuffer* validity) {
  const uint64_t true_count = mask.true_count();
  const size_t n = indices.size();
  return detail::with_rank_road(mask, true_count, n, [&](auto position) -> TarnelResult<Buffer<uint64_t>> {
    // Runs before the allocation and before any lookup, because the list finder indexes its
    // positions with no bounds check of its own.
    TN_TRY(detail::check_ranks(indices, validity, true_count));
    BufferMut<uint64_t> out = BufferMut<uint64_t>::with_capacity_aligned(n, Alignment::of<uint64_t>());
    uint64_t* dst = out.spare_capacity().data();
    // Null indices write a 0, so all n slots hold a value by the time set_len exposes them.
    detail::for_each_position(
        indices, validity, position, [dst](size_t i, uint64_t at) { dst[i] = at; }, [dst](size_t i) { dst[i] = 0; });
    out.set_len(n);
    return std::move(out).freeze();
  });
}

template <class I>
TarnelResult<std::optional<PositionRange>> contiguous_take_range(const Mask& mask, std::span<const I> indices) {
  const std::optional<uint64_t> first = mask.first();
  if (!first) return std::optional<PositionRange>();
  const std::optional<uint64_t> last = mask.last();
  const uint64_t true_count = mask.true_count();
  // The span from first to last equals the true count only when no bit between them is unset:
  // first 10 and last 14 with 5 true bits is a run, with 4 it has a hole.
  if (!last || *last - *first + 1 != true_count) return std::optional<PositionRange>();
  const size_t n = indices.size();
  // A chunk at a time: branch-free inside, and most takes stop at the first.
  for (size_t start = 0; start < n; start += 64) {
    const size_t end = std::min<size_t>(n, start + 64);
    bool in_order = true;
    for (size_t i = start; i < end; ++i) in_order &= rank_of(indices[i]) == i;
    if (!in_order) return std::optional<PositionRange>();
  }
  // Every rank equals its own index here, so the largest is n - 1 and one comparison covers them
  // all. Seven indices over a run of 5 report rank 6.
  if (n > true_count) return TarnelError::out_of_bounds(n - 1, 0, true_count);
  return std::optional<PositionRange>(PositionRange{*first, *first + n});
}

#define TN_RANK_INSTANCE(_, I)                                                                                    \
  template TarnelResult<Buffer<uint64_t>> rank_positions<I>(const Mask&, std::span<const I>, const BitBuffer*); \
  template TarnelResult<std::optional<PositionRange>> contiguous_take_range<I>(const Mask&, std::span<const I>);
TN_TAKE_INDEX_KINDS(TN_RANK_INSTANCE, _)

}  // namespace tarnel::fixed_width
