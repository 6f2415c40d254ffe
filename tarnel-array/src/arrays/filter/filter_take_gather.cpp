// Gathering fixed-width values by ranks in a filter's mask.

#include "tarnel/array/arrays/filter/filter_take_fixed_width.hpp"

#include "arrays/filter/filter_take_rank.hpp"

namespace tarnel::fixed_width {

template <class E, class I>
TarnelResult<Buffer<E>> take_fixed_width(std::span<const E> values, const Mask& mask, std::span<const I> indices,
                                         const BitBuffer* validity) {
  // Positions come from the mask and are read without a bound test, so the
  // values must cover the whole mask.
  TN_ASSERT(values.size() >= mask.len(), "values.len() >= mask.len()");
  const uint64_t true_count = mask.true_count();
  const size_t n = indices.size();
  // The road first: an all-false mask with many indices is a caller's bug
  // even when every index is null.
  return detail::with_rank_road(mask, true_count, n, [&](auto position) -> TarnelResult<Buffer<E>> {
    TN_TRY(detail::check_ranks(indices, validity, true_count));
    BufferMut<E> out = BufferMut<E>::with_capacity_aligned(n, Alignment::of<E>());
    E* dst = out.spare_capacity().data();
    const E* src = values.data();
    detail::for_each_position(
        indices, validity, position, [dst, src](size_t i, uint64_t at) { dst[i] = src[at]; },
        [dst](size_t i) { dst[i] = E{}; });
    out.set_len(n);
    return std::move(out).freeze();
  });
}

#define TN_TAKE_INSTANCE(E, I)                                                                                  \
  template TarnelResult<Buffer<E>> take_fixed_width<E, I>(std::span<const E>, const Mask&, std::span<const I>, \
                                                          const BitBuffer*);
#define TN_TAKE_INSTANCE_ELEMENT(E) TN_TAKE_INDEX_KINDS(TN_TAKE_INSTANCE, E)
TN_FIXED_WIDTH_ELEMENTS(TN_TAKE_INSTANCE_ELEMENT)

}  // namespace tarnel::fixed_width
