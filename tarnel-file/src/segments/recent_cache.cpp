/*
 * A cache bounded by bytes that drops the least recently used segment first. The list runs from
 * newest to oldest, the map points into it, and held_ is the sum of the listed lengths, so the
 * three change together under mutex_.
 */
#include "tarnel/file/segments/recent_cache.hpp"

namespace tarnel {

std::optional<ByteBuffer> RecentSegmentCache::held(SegmentId id) const {
  const std::lock_guard lock(mutex_);
  auto it = by_id_.find(id);
  if (it == by_id_.end()) return std::nullopt;
  // Splicing relinks the node without invalidating the iterator kept in by_id_.
  order_.splice(order_.begin(), order_, it->second);
  return it->second->bytes;
}

asio::awaitable<TarnelResult<std::optional<ByteBuffer>>> RecentSegmentCache::get(SegmentId id) const {
  co_return held(id);
}

asio::awaitable<TarnelResult<void>> RecentSegmentCache::put(SegmentId id, ByteBuffer buffer) const {
  {
    const std::lock_guard lock(mutex_);
    // The old entry goes first, so its bytes are not counted twice; it goes even when the new
    // buffer is too large to keep.
    if (auto it = by_id_.find(id); it != by_id_.end()) {
      held_ -= it->second->bytes.len();
      order_.erase(it->second);
      by_id_.erase(it);
    }
    if (buffer.len() <= capacity_) {
      held_ += buffer.len();
      order_.push_front(Entry{id, std::move(buffer)});
      by_id_.emplace(id, order_.begin());
      evict();
    }
  }
  co_return ok();
}

uint64_t RecentSegmentCache::held_bytes() const {
  const std::lock_guard lock(mutex_);
  return held_;
}

void RecentSegmentCache::clear() const {
  // Declared outside the locked block so that the entries are destroyed after the mutex is
  // released.
  Order dropped;
  {
    const std::lock_guard lock(mutex_);
    dropped.swap(order_);
    by_id_.clear();
    held_ = 0;
  }
}

// Must be called with mutex_ held. The id is used before pop_back, which ends the life of the
// entry it is read from.
void RecentSegmentCache::evict() const {
  while (held_ > capacity_) {
    const Entry& last = order_.back();
    held_ -= last.bytes.len();
    by_id_.erase(last.id);
    order_.pop_back();
  }
}

}  // namespace tarnel
