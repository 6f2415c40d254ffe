/*
 * Copies or slices the segments that lie wholly inside one already read range of the file into a
 * shared map, and answers cache lookups from that map before turning to a fallback cache. Seeding
 * fills the map under its exclusive lock and lookups take the shared one, while puts go to the
 * fallback alone.
 */
#include "tarnel/file/segments/preloaded_cache.hpp"

#include <algorithm>
#include <mutex>

#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel {

void seed_initial_segments(InitialReadSegments& map, uint64_t first_offset, const ByteBuffer& held,
                           std::span<const SegmentSpec> specs) {
  // The binary search needs the specs sorted by offset. Starting at the first one not before
  // first_offset also keeps the subtraction below from wrapping.
  auto first = std::ranges::lower_bound(specs, first_offset, {}, &SegmentSpec::offset);
  std::unique_lock guard(map.lock);
  for (auto it = first; it != specs.end(); ++it) {
    const size_t index = static_cast<size_t>(it - specs.begin());
    TN_ASSERT(index <= UINT32_MAX, "Invalid segment ID");
    const uint64_t from = it->offset - first_offset;
    // Compared by subtraction so that no sum can overflow: with 100 bytes held, from 90 and length
    // 20 is skipped because only 10 remain.
    if (from > held.len() || it->length > held.len() - from) continue;
    ByteBuffer slice = held.slice_unaligned(from, from + it->length);
    ByteBuffer bytes = it->alignment.is_aligned(slice.data())
                           ? ByteBuffer::from_bytes_aligned(std::move(slice).into_bytes(), it->alignment)
                           : BufferMut<uint8_t>::copy_from_aligned(slice.as_slice(), it->alignment).freeze();
    map.segments.insert_or_assign(SegmentId(static_cast<uint32_t>(index)), std::move(bytes));
  }
}

std::optional<ByteBuffer> PreloadedSegmentCache::lookup(SegmentId id) const {
  std::shared_lock guard(preloaded_->lock);
  auto it = preloaded_->segments.find(id);
  if (it == preloaded_->segments.end()) return std::nullopt;
  return it->second;
}

// The opening read's segments are answered when awaited, as any lookup:
// the source request made beside them is abandoned then. Only what the
// fallback holds at once is told here.
std::optional<ByteBuffer> PreloadedSegmentCache::held(SegmentId id) const { return fallback_->held(id); }

asio::awaitable<TarnelResult<std::optional<ByteBuffer>>> PreloadedSegmentCache::get(SegmentId id) const {
  // A segment found in the map never reaches the fallback.
  if (auto bytes = lookup(id)) co_return std::move(bytes);
  auto awaited = co_await fallback_->get(id);
  co_return awaited;
}

asio::awaitable<TarnelResult<void>> PreloadedSegmentCache::put(SegmentId id, ByteBuffer buffer) const {
  auto awaited = co_await fallback_->put(id, std::move(buffer));
  co_return awaited;
}

}  // namespace tarnel
