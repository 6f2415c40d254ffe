// Buffer filters by the mask's runs or positions, and in-place compaction.

#include <bit>
#include <cstring>
#include <optional>

#include "tarnel/array/arrays/filter/filter_fixed_width.hpp"
#include "tarnel/error/stop.hpp"

namespace tarnel::fixed_width {

namespace {
// At this density most selected rows lie in long runs, which copy faster
// whole than one by one.
constexpr double RUN_COPY_DENSITY = 0.8;
// Below this density the mask's position list is worth computing and keeping.
constexpr double POSITION_LIST_DENSITY = 0.1;
}  // namespace

template <class E>
Buffer<E> filter_slice(std::span<const E> values, const MaskValues& mask) {
  assert_eq(mask.len(), values.size(), "Selection mask length must equal the buffer length");
  if (mask.density() >= RUN_COPY_DENSITY) {
    const std::vector<MaskSlice>& runs = mask.slices();
    uint64_t total = 0;
    for (const auto& [start, end] : runs) total += end - start;
    BufferMut<E> out = BufferMut<E>::with_capacity_aligned(total, Alignment::of<E>());
    E* dst = out.spare_capacity().data();
    for (const auto& [start, end] : runs) {
      std::memcpy(dst, values.data() + start, (end - start) * sizeof(E));
      dst += end - start;
    }
    out.set_len(total);
    return std::move(out).freeze();
  }
  const E* src = values.data();
  // Sparse masks keep their position list for the next column; between
  // sparse and dense, walking the set bits beats writing the list first.
  const std::vector<uint64_t>* positions =
      mask.density() < POSITION_LIST_DENSITY ? &mask.indices() : mask.indices_if_computed();
  if (positions != nullptr) {
    BufferMut<E> out = BufferMut<E>::with_capacity_aligned(positions->size(), Alignment::of<E>());
    E* dst = out.spare_capacity().data();
    for (size_t k = 0; k < positions->size(); ++k) dst[k] = src[(*positions)[k]];
    out.set_len(positions->size());
    return std::move(out).freeze();
  }
  const uint64_t kept = mask.true_count();
  BufferMut<E> out = BufferMut<E>::with_capacity_aligned(kept, Alignment::of<E>());
  E* dst = out.spare_capacity().data();
  gather_set_bits(src, mask.bit_buffer(), dst, dst + kept);
  out.set_len(kept);
  return std::move(out).freeze();
}

template <class E>
Buffer<E> filter_buffer(Buffer<E> values, const MaskValues& mask) {
  std::optional<BufferMut<E>> owned = std::move(values).try_into_mut();
  // A refused try_into_mut leaves `values` as it was.
  if (!owned) return filter_slice(values.as_slice(), mask);  // NOLINT(bugprone-use-after-move)
  assert_eq(owned->len(), mask.len(), "Mask length must equal the slice length");
  // Runs move toward the front; a run never lands beyond where it starts,
  // but it may overlap itself.
  E* data = owned->data();
  size_t kept = 0;
  for (const auto& [start, end] : mask.slices()) {
    if (start != kept) std::memmove(data + kept, data + start, (end - start) * sizeof(E));
    kept += end - start;
  }
  owned->truncate(kept);
  return std::move(*owned).freeze();
}

#define TN_FILTER_INSTANCE(E)                                                        \
  template Buffer<E> filter_slice<E>(std::span<const E>, const MaskValues&);         \
  template Buffer<E> filter_buffer<E>(Buffer<E>, const MaskValues&);
TN_FIXED_WIDTH_ELEMENTS(TN_FILTER_INSTANCE)

}  // namespace tarnel::fixed_width
