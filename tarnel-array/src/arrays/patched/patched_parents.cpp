// Slices of a patched array move into the inner array and cut the lane
// offsets to the chunks the rows touch; filters drop whole chunks
// (patched_filter.cpp).
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/patched/patched.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"

namespace tarnel {

namespace {

TarnelResult<std::optional<ArrayRef>> slice_patched(const ArrayRef& child, uint64_t start, uint64_t end) {
  return PatchedArray::from_array(child)->slice(start, end);
}

TarnelResult<std::optional<ArrayRef>> filter_patched(const ArrayRef& child, const Mask& mask) {
  return PatchedArray::from_array(child)->filter(mask);
}

}  // namespace

// Parents other than a filter or a slice get an empty answer, which leaves them as they are.
TarnelResult<std::optional<ArrayRef>> Patched::reduce_parent(const Data&, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot) {
  if (parent.is<Filter>()) return reduce_filter_parent(child, parent, slot, &filter_patched);
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &slice_patched);
  return std::optional<ArrayRef>();
}

// With offset 100 and 32 lanes, slice(1000, 3000) covers positions 1100 to 3100, hence chunks 1 to
// 3. The lane offsets are cut to [32, 129) and the new offset is 1100 % 1024 = 76.
TarnelResult<std::optional<ArrayRef>> PatchedArray::slice(uint64_t start, uint64_t end) const {
  const uint64_t first_chunk = (offset() + start) / Patched::kChunkLen;
  const uint64_t positions_end = offset() + end;
  const uint64_t end_chunk = positions_end / Patched::kChunkLen + (positions_end % Patched::kChunkLen != 0 ? 1 : 0);
  TN_ASSIGN_OR_RETURN(ArrayRef inner_rows, inner().slice(start, end));
  // The extra entry is the end of the last lane. The offsets kept still count from the start of
  // the patch arrays, which is why children 2 and 3 must be passed on uncut.
  TN_ASSIGN_OR_RETURN(ArrayRef lanes, child(1).slice(first_chunk * n_lanes(), end_chunk * n_lanes() + 1));
  TN_ASSIGN_OR_RETURN(ArrayRef sliced, try_new(std::move(inner_rows), n_lanes(), (offset() + start) % Patched::kChunkLen,
                                               std::move(lanes), child(2), child(3)));
  return std::optional<ArrayRef>(std::move(sliced));
}

}  // namespace tarnel
