#pragma once
// The search among patch indices narrowed to one 1024-row chunk by the chunk
// offsets, shared by the point lookup and the take kernels.

#include <algorithm>
#include <limits>
#include <span>

#include "tarnel/array/patches/patches.hpp"

namespace tarnel::patches_detail {

inline TarnelError missing_offset_within_chunk() {
  return TarnelError::other("offset_within_chunk is required to be set");
}

// (a - b) - within, the first difference wrapping, the second saturating at 0.
inline uint64_t chunk_start(uint64_t a, uint64_t b, uint64_t within) {
  const uint64_t diff = a - b;
  return diff > within ? diff - within : 0;
}

// The patch of `row` over the typed runs of a patches' own indices (T) and
// chunk offsets (C). Chunk offsets that contradict the indices or the array
// length are an error, never a read outside the runs.
template <class T, class C>
TarnelResult<SearchResult> search_index_chunked(const Patches& patches, std::span<const T> indices,
                                                std::span<const C> chunk_offsets, T row) {
  const std::optional<uint64_t> within = patches.offset_within_chunk();
  if (!within) return missing_offset_within_chunk();
  const uint64_t n = indices.size();
  if (row >= patches.array_len()) return SearchResult::not_found(n);
  const uint64_t offset = patches.offset();
  const uint64_t chunk = ((offset % Patches::kChunkLen) + uint64_t{row}) / Patches::kChunkLen;
  const uint64_t k = chunk_offsets.size();
  if (chunk >= k) {
    return TarnelError::other(
        fmt::format("Patch chunk offsets cover {} chunks, row {} lies in chunk {}", k, uint64_t{row}, chunk));
  }
  const uint64_t base = chunk_offsets[0];
  const uint64_t start = chunk_start(chunk_offsets[chunk], base, *within);
  const uint64_t end =
      chunk + 1 < k ? std::min(n, chunk_start(chunk_offsets[chunk + 1], base, *within)) : n;
  constexpr uint64_t kMax = std::numeric_limits<T>::max();
  if (offset > kMax) return SearchResult::not_found(n);
  if (start > end || end > n) {
    return TarnelError::other(
        fmt::format("Patch chunk {} spans patches {}..{} of {}", chunk, start, end, n));
  }
  const uint64_t target = uint64_t{row} + offset;
  if (target > kMax || target < offset) return SearchResult::not_found(n);
  const SearchResult within_chunk = search_sorted<T>(indices.subspan(start, end - start), target);
  return SearchResult{within_chunk.found, within_chunk.position + start};
}

// Checked: the index and chunk-offset arrays of valid patches are unsigned.
TarnelResult<void> require_unsigned_ptype(PType ptype);

}  // namespace tarnel::patches_detail
