/*
 * Keeps written segments as frozen buffers in one vector, where a segment's index is its id, so
 * ids count up from 0. A write waits for its turn, joins its buffers outside the lock and then
 * appends under it. Requests look the buffer up under the same mutex and count it there.
 */
#pragma once
// Segments kept in memory: a sink that writes in sequence order and a lazy
// source that counts the reads of each segment.

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>

#include <tarnel/buffer/buffer_handle.hpp>

#include "tarnel/layout/segments/segment_sink.hpp"
#include "tarnel/layout/segments/segment_source.hpp"

namespace tarnel::testing {

class MemorySegments final : public SegmentSink, public SegmentSource {
 public:
  asio::awaitable<TarnelResult<SegmentId>> write(SequenceId sequence_id, std::vector<ByteBuffer> buffers) override {
    // The wait comes before the append, so that ids follow sequence order, not the order of the
    // calls.
    TN_CO_TRY(co_await sequence_id.wait_for_turn());
    size_t total = 0;
    for (const ByteBuffer& b : buffers) total += b.len();
    // Takes the first buffer's alignment, but at least 8: a first buffer aligned to 4 gives 8, one
    // aligned to 64 gives 64.
    const Alignment alignment(std::max<uint64_t>(8, buffers.empty() ? 8 : buffers.front().alignment().bytes()));
    HostAllocation bytes = HostAllocation::allocate(total, alignment);
    size_t at = 0;
    for (const ByteBuffer& b : buffers) {
      // An empty buffer may have a null data pointer, which `memcpy` does not allow even for zero
      // bytes.
      if (b.len() != 0) std::memcpy(bytes.as_mut_bytes().data() + at, b.data(), b.len());
      at += b.len();
    }
    std::lock_guard lock(mutex_);
    segments_.push_back(std::move(bytes).freeze());
    order_.push_back(std::string(sequence_id.to_string()));
    co_return SegmentId(static_cast<uint32_t>(segments_.size() - 1));
  }

  SegmentFuture request(SegmentId id) override { return read(this, id); }

  int reads(SegmentId id) const {
    std::lock_guard lock(mutex_);
    auto it = reads_.find(id.value());
    return it == reads_.end() ? 0 : it->second;
  }
  uint64_t bytes_read() const { return bytes_read_.load(); }
  size_t segment_count() const {
    std::lock_guard lock(mutex_);
    return segments_.size();
  }
  // The sequence ids of the writes, in write order.
  std::vector<std::string> write_order() const {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  // The coroutine holds a plain pointer, so this object must outlive its pending requests. The
  // lock is not held across a suspension, and an unknown id is refused before it is counted.
  static SegmentFuture read(MemorySegments* self, SegmentId id) {
    std::lock_guard lock(self->mutex_);
    if (id.value() >= self->segments_.size()) co_return TarnelError::other("no such segment");
    self->reads_[id.value()]++;
    self->bytes_read_ += self->segments_[id.value()].len();
    co_return BufferHandle(self->segments_[id.value()]);
  }

  mutable std::mutex mutex_;
  std::vector<ByteBuffer> segments_;
  std::vector<std::string> order_;
  std::map<uint32_t, int> reads_;
  std::atomic<uint64_t> bytes_read_{0};
};

}  // namespace tarnel::testing
