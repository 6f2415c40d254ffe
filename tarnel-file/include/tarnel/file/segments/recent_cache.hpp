#pragma once
// A segment cache of the segments used last, up to a number of bytes: a scan
// whose splits cut a chunk in two asks for the chunk's segment once per
// split, and the second ask, soon after the first, is answered from here
// instead of reading the segment again. The least recently used segment goes
// first; a segment larger than the whole capacity is never kept.

#include <cstdint>
#include <list>
#include <mutex>
#include <unordered_map>

#include "tarnel/buffer/byte_buffer.hpp"
#include "tarnel/layout/segments/segment_cache.hpp"
#include "tarnel/layout/segments/segment_id.hpp"

namespace tarnel {

class RecentSegmentCache final : public SegmentCache {
 public:
  explicit RecentSegmentCache(uint64_t capacity_bytes) : capacity_(capacity_bytes) {}

  asio::awaitable<TarnelResult<std::optional<ByteBuffer>>> get(SegmentId id) const override;
  asio::awaitable<TarnelResult<void>> put(SegmentId id, ByteBuffer buffer) const override;
  std::optional<ByteBuffer> held(SegmentId id) const override;

  // The bytes held now.
  uint64_t held_bytes() const;

  // Lets every segment go: a file kept open between scans holds no bytes
  // of the last one.
  void clear() const;

 private:
  struct Entry {
    SegmentId id;
    ByteBuffer bytes;
  };
  using Order = std::list<Entry>;  // most recently used first

  // Drops the least recently used segments until `held_` fits the capacity.
  void evict() const;

  uint64_t capacity_;
  mutable std::mutex mutex_;  // guards what follows
  mutable Order order_;
  mutable std::unordered_map<SegmentId, Order::iterator> by_id_;
  mutable uint64_t held_ = 0;
};

}  // namespace tarnel
