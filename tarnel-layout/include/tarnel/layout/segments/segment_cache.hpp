#pragma once
// Segment caches and the source that puts a cache in front of another source.
// Cached values are `ByteBuffer` handles: answering never copies bytes.

#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include <tarnel/buffer/byte_buffer.hpp>
#include <tarnel/error/error.hpp>

#include "tarnel/layout/segments/segment_id.hpp"
#include "tarnel/layout/segments/segment_source.hpp"

namespace tarnel {

class SegmentCache {
 public:
  virtual ~SegmentCache() = default;
  // The cached bytes of `id`, or nothing.
  virtual asio::awaitable<TarnelResult<std::optional<ByteBuffer>>> get(SegmentId id) const = 0;
  // Offers the bytes of `id` to the cache (which may drop them).
  virtual asio::awaitable<TarnelResult<void>> put(SegmentId id, ByteBuffer buffer) const = 0;
  // The bytes of `id` when the cache holds them and can tell without
  // waiting; nothing when it does not hold them or cannot tell at once.
  // A cache that can answer so spares a hit the source request that would
  // otherwise be made beside it, which a neighbour's read could merge in.
  virtual std::optional<ByteBuffer> held(SegmentId) const { return std::nullopt; }
};

using SegmentCacheRef = std::shared_ptr<const SegmentCache>;

// Stores nothing: `get` gives nothing and `put` drops the buffer, at once.
class EmptySegmentCache final : public SegmentCache {
 public:
  asio::awaitable<TarnelResult<std::optional<ByteBuffer>>> get(SegmentId id) const override;
  asio::awaitable<TarnelResult<void>> put(SegmentId id, ByteBuffer buffer) const override;
};
using NoOpSegmentCache = EmptySegmentCache;

}  // namespace tarnel
