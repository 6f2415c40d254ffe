#pragma once
// The cache stack in front of an opened file's segment source: a source that
// asks its cache first, and a cache that counts hits, misses and stores.

#include <memory>

#include "tarnel/layout/segments/segment_cache.hpp"
#include "tarnel/layout/segments/segment_source.hpp"
#include "tarnel/metrics/metrics.hpp"

namespace tarnel {

class CountingSegmentCache final : public SegmentCache {
 public:
  CountingSegmentCache(SegmentCacheRef inner, std::shared_ptr<Counter> hits, std::shared_ptr<Counter> misses,
                       std::shared_ptr<Counter> stores)
      : inner_(std::move(inner)), hits_(std::move(hits)), misses_(std::move(misses)), stores_(std::move(stores)) {}

  asio::awaitable<TarnelResult<std::optional<ByteBuffer>>> get(SegmentId id) const override;
  asio::awaitable<TarnelResult<void>> put(SegmentId id, ByteBuffer buffer) const override;

 private:
  SegmentCacheRef inner_;
  std::shared_ptr<Counter> hits_, misses_, stores_;
};

// Asks the source at the time of the request (so the read can be merged
// with its neighbours), then the cache when awaited: a hit abandons the
// source request; host bytes from the source are offered to the cache.
class CachingSegmentSource final : public SegmentSource {
 public:
  CachingSegmentSource(SegmentCacheRef cache, SegmentSourceRef source)
      : cache_(std::move(cache)), source_(std::move(source)) {}

  SegmentFuture request(SegmentId id) override;

 private:
  SegmentCacheRef cache_;
  SegmentSourceRef source_;
};

}  // namespace tarnel
