#pragma once
// The cache stack in front of an opened file's segment source: a source that
// asks its cache first, and a cache that counts hits, misses and stores.

#include <memory>
#include <vector>

#include "tarnel/layout/segments/segment_cache.hpp"
#include "tarnel/layout/segments/segment_source.hpp"
#include "tarnel/metrics/metrics.hpp"

namespace tarnel {

// Counts completed operations only: a failing inner lookup or store changes
// no counter.
class CountingSegmentCache final : public SegmentCache {
 public:
  CountingSegmentCache(SegmentCacheRef inner, std::shared_ptr<Counter> hits, std::shared_ptr<Counter> misses,
                       std::shared_ptr<Counter> stores)
      : inner_(std::move(inner)), hits_(std::move(hits)), misses_(std::move(misses)), stores_(std::move(stores)) {}

  // With its counters registered in `registry` under `labels`, in this order:
  // "tarnel.file.segments.cache.hits", ".misses", ".stores".
  static std::shared_ptr<CountingSegmentCache> registered(SegmentCacheRef inner, MetricsRegistry& registry,
                                                          const std::vector<Tag>& labels);

  asio::awaitable<TarnelResult<std::optional<ByteBuffer>>> get(SegmentId id) const override;
  asio::awaitable<TarnelResult<void>> put(SegmentId id, ByteBuffer buffer) const override;
  // A hit counts as one; not holding counts nothing, as the lookup that
  // follows counts the miss.
  std::optional<ByteBuffer> held(SegmentId id) const override;

 private:
  SegmentCacheRef inner_;
  std::shared_ptr<Counter> hits_, misses_, stores_;
};

// The name the metrics of an opened file know this cache by.
using MeteredSegmentCache = CountingSegmentCache;

// Answers at once what the cache holds and can tell without waiting;
// otherwise asks the source at the time of the request (so the read can be
// merged with its neighbours), then the cache when awaited: a hit abandons
// the source request; host bytes from the source are offered to the cache.
class CachingSegmentSource final : public SegmentSource {
 public:
  CachingSegmentSource(SegmentCacheRef cache, SegmentSourceRef source)
      : cache_(std::move(cache)), source_(std::move(source)) {}

  SegmentFuture request(SegmentId id) override;
  // Straight to the source: the cache holds whole segments only.
  SegmentFuture request_range(SegmentId id, uint64_t offset, uint64_t length) override {
    return source_->request_range(id, offset, length);
  }
  SegmentRangesFuture request_ranges(SegmentId id, std::vector<ReadRange> ranges) override {
    return source_->request_ranges(id, std::move(ranges));
  }
  std::optional<uint64_t> segment_len(SegmentId id) const override { return source_->segment_len(id); }

 private:
  SegmentCacheRef cache_;
  SegmentSourceRef source_;
};

}  // namespace tarnel
