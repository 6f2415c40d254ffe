#pragma once
// The segments that the opening read of a file already holds, served from
// memory. Filled once while the file is opened (`seed_initial_segments`),
// then only read; every other segment is asked of the fallback cache.

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
#include <unordered_map>

#include "tarnel/buffer/byte_buffer.hpp"
#include "tarnel/file/footer/format.hpp"
#include "tarnel/layout/segments/segment_cache.hpp"
#include "tarnel/layout/segments/segment_id.hpp"

namespace tarnel {

// The initial-read segment map: filled by the open under the exclusive
// lock, read under the shared one afterwards.
struct InitialReadSegments {
  mutable std::shared_mutex lock;
  std::unordered_map<SegmentId, ByteBuffer> segments;
};
using InitialReadSegmentsRef = std::shared_ptr<InitialReadSegments>;

// Enters every segment whose offset is at or after `first_offset` (the file
// offset of `held`'s first byte) as a slice of `held`, copied only when its
// address misses the segment's alignment. `specs` are in offset order; a
// segment that would reach past the held bytes is left out.
void seed_initial_segments(InitialReadSegments& map, uint64_t first_offset, const ByteBuffer& held,
                           std::span<const SegmentSpec> specs);

class PreloadedSegmentCache final : public SegmentCache {
 public:
  PreloadedSegmentCache(SegmentCacheRef fallback, InitialReadSegmentsRef preloaded)
      : fallback_(std::move(fallback)), preloaded_(std::move(preloaded)) {}

  asio::awaitable<TarnelResult<std::optional<ByteBuffer>>> get(SegmentId id) const override;
  asio::awaitable<TarnelResult<void>> put(SegmentId id, ByteBuffer buffer) const override;
  std::optional<ByteBuffer> held(SegmentId id) const override;

 private:
  std::optional<ByteBuffer> lookup(SegmentId id) const;

  SegmentCacheRef fallback_;
  InitialReadSegmentsRef preloaded_;
};

}  // namespace tarnel
