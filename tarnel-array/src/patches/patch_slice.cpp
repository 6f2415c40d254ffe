// Slicing patches: two searches find the kept patches; the stored indices
// stay as they are and the offset rises, so the chunk offsets stay valid
// once cut to the chunks the rows touch.
#include "tarnel/array/patches/patches.hpp"

#include "tarnel/array/executor/execution.hpp"

namespace tarnel {

TarnelResult<std::optional<Patches>> Patches::slice(uint64_t start, uint64_t stop, ExecutionCtx& ctx) const {
  if (start > stop || stop > array_len_) {
    return TarnelError::other(fmt::format("Patch slice {}..{} does not lie within {} rows", start, stop, array_len_));
  }
  TN_ASSIGN_OR_RETURN(SearchResult first, search_index(start, ctx));
  TN_ASSIGN_OR_RETURN(SearchResult end, search_index(stop, ctx));
  const uint64_t p = first.position;
  const uint64_t q = end.position;
  if (p == q) return std::optional<Patches>();
  TN_ASSIGN_OR_RETURN(ArrayRef values, values_.slice(p, q));
  TN_ASSIGN_OR_RETURN(ArrayRef indices, indices_.slice(p, q));

  std::optional<ArrayRef> chunk_offsets;
  std::optional<uint64_t> within;
  if (chunk_offsets_) {
    const uint64_t m = offset_ % kChunkLen;
    const uint64_t first_entry = (m + start) / kChunkLen;
    const uint64_t end_entry = (m + stop + kChunkLen - 1) / kChunkLen;
    TN_ASSIGN_OR_RETURN(ArrayRef cut, chunk_offsets_->slice(first_entry, end_entry));
    // The patches of the new first chunk that lie before the first kept one.
    TN_ASSIGN_OR_RETURN(uint64_t old_base, chunk_offset_at(0, ctx));
    Patches cut_view = *this;
    cut_view.chunk_offsets_ = cut;
    TN_ASSIGN_OR_RETURN(uint64_t new_base, cut_view.chunk_offset_at(0, ctx));
    within = old_base + offset_within_chunk_.value_or(0) + p - new_base;
    chunk_offsets = std::move(cut);
  }
  return std::optional<Patches>(
      from_parts_unchecked(stop - start, offset_ + start, std::move(indices), std::move(values), std::move(chunk_offsets),
                           within));
}

}  // namespace tarnel
