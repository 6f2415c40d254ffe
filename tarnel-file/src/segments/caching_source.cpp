/*
 * Puts a cache in front of a segment source and counts what the cache does. CachingSegmentSource
 * first tries the bytes the cache can give at once, then an awaited lookup, and finally the
 * source's read, whose host bytes it stores for next time. Cache failures never fail a request: a
 * failed lookup falls through to the read and a failed store is only logged.
 */
#include "tarnel/file/segments/caching_source.hpp"

#include <fmt/format.h>
#include <tarnel/utils/trace.hpp>

namespace tarnel {

std::shared_ptr<CountingSegmentCache> CountingSegmentCache::registered(SegmentCacheRef inner, MetricsRegistry& registry,
                                                                      const std::vector<Tag>& labels) {
  auto hits = registry.counter(MetricText::static_text("tarnel.file.segments.cache.hits"), labels);
  auto misses = registry.counter(MetricText::static_text("tarnel.file.segments.cache.misses"), labels);
  auto stores = registry.counter(MetricText::static_text("tarnel.file.segments.cache.stores"), labels);
  return std::make_shared<CountingSegmentCache>(std::move(inner), std::move(hits), std::move(misses), std::move(stores));
}

asio::awaitable<TarnelResult<std::optional<ByteBuffer>>> CountingSegmentCache::get(SegmentId id) const {
  TarnelResult<std::optional<ByteBuffer>> result = co_await inner_->get(id);
  // A failed lookup counts as neither a hit nor a miss.
  if (result.ok()) (result->has_value() ? hits_ : misses_)->inc();
  co_return result;
}

std::optional<ByteBuffer> CountingSegmentCache::held(SegmentId id) const {
  std::optional<ByteBuffer> bytes = inner_->held(id);
  // An empty result is not counted as a miss, because CachingSegmentSource::request then goes on
  // to get, which would count the same lookup again.
  if (bytes) hits_->inc();
  return bytes;
}

asio::awaitable<TarnelResult<void>> CountingSegmentCache::put(SegmentId id, ByteBuffer buffer) const {
  TarnelResult<void> result = co_await inner_->put(id, std::move(buffer));
  if (result.ok()) stores_->inc();
  co_return result;
}

namespace {

constexpr std::string_view kTarget = "tarnel_layout::segments::cache";

// The arguments are taken by value so that they live in the coroutine's frame, beyond the call
// that made it. On a hit, pending is discarded without being awaited.
SegmentFuture cached_or_read(SegmentCacheRef cache, SegmentId id, SegmentFuture pending) {
  // A failing cache counts as a miss.
  TarnelResult<std::optional<ByteBuffer>> cached = co_await cache->get(id);
  if (cached.ok() && cached->has_value()) {
    trace::message(kTarget, trace::Level::Debug, "Resolved segment {} from cache", id);
    co_return BufferHandle(std::move(**cached));
  }
  TarnelResult<BufferHandle> read = co_await std::move(pending);
  if (!read.ok()) co_return read;
  // Only bytes in host memory are stored; a buffer without a host view is returned uncached.
  if (const ByteBuffer* host = read->as_host()) {
    TarnelResult<void> stored = co_await cache->put(id, *host);
    if (!stored.ok()) {
      trace::message(kTarget, trace::Level::Warn, "Failed to store segment {} in cache: {}", id, stored.error().to_string());
    }
  }
  co_return read;
}

SegmentFuture held_bytes(ByteBuffer bytes) { co_return BufferHandle(std::move(bytes)); }

}  // namespace

SegmentFuture CachingSegmentSource::request(SegmentId id) {
  // A hit here returns before the source is asked, so no read is registered for the segment.
  if (std::optional<ByteBuffer> bytes = cache_->held(id)) {
    trace::message(kTarget, trace::Level::Debug, "Resolved segment {} from cache", id);
    return held_bytes(std::move(*bytes));
  }
  return cached_or_read(cache_, id, source_->request(id));
}

}  // namespace tarnel
