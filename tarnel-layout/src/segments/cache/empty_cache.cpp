/*
 * Answers a lookup with success and no buffer, and a store with success while dropping the bytes.
 */
#include "tarnel/layout/segments/segment_cache.hpp"

namespace tarnel {

asio::awaitable<TarnelResult<std::optional<ByteBuffer>>> EmptySegmentCache::get(SegmentId) const {
  co_return std::optional<ByteBuffer>();
}

asio::awaitable<TarnelResult<void>> EmptySegmentCache::put(SegmentId, ByteBuffer) const { co_return ok(); }

}  // namespace tarnel
