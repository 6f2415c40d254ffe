// Filtering a patched array selects nothing itself: it drops the whole
// chunks before the first and after the last kept row (the inner array
// sliced, the lane offsets cut, the patches shared) and leaves a filter over
// what remains, so that only the kept chunks are ever decoded.
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/patched/patched.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

constexpr uint64_t kChunk = Patched::kChunkLen;

uint64_t chunks_to(uint64_t position) { return position / kChunk + (position % kChunk != 0 ? 1 : 0); }

}  // namespace

TarnelResult<std::optional<ArrayRef>> PatchedArray::filter(const Mask& mask) const {
  const MaskValues* values = mask.values();
  if (values == nullptr || values->slices().empty()) return std::optional<ArrayRef>();
  const uint64_t first_pos = offset() + values->slices().front().first;
  const uint64_t end_pos = offset() + values->slices().back().second;
  const uint64_t first_chunk = first_pos / kChunk;
  const uint64_t end_chunk = chunks_to(end_pos);
  if (first_pos < kChunk && end_chunk == chunks_to(offset() + len())) return std::optional<ArrayRef>();

  TN_ASSIGN_OR_RETURN(ArrayRef lanes, child(1).slice(first_chunk * n_lanes(), end_chunk * n_lanes() + 1));
  const uint64_t chunk_start = first_chunk * kChunk;
  const uint64_t row_start = chunk_start > offset() ? chunk_start - offset() : 0;
  const uint64_t chunk_end = end_chunk * kChunk;
  const uint64_t row_end = std::min(len(), chunk_end > offset() ? chunk_end - offset() : 0);
  const uint64_t new_offset = first_pos < kChunk ? offset() : 0;
  TN_ASSIGN_OR_RETURN(ArrayRef inner_rows, inner().slice(row_start, row_end));
  ArrayRef narrowed = new_unchecked(array_.dtype(), inner_rows.len(), inner_rows, std::move(lanes), child(2), child(3),
                                    n_lanes(), new_offset);
  TN_ASSIGN_OR_RETURN(ArrayRef filtered, FilterArray::try_new(std::move(narrowed), mask.slice(row_start, row_end)));
  return std::optional<ArrayRef>(std::move(filtered));
}

}  // namespace tarnel
