/*
 * Turns segment ids into file reads. FileSegmentSource looks up a segment's position and either
 * registers the read with the I/O loop through a channel, where the driver may merge it, or,
 * without a channel, reads it directly; reads of parts of a segment are always direct. A
 * registered read is announced as polled once it is awaited and withdrawn if it is abandoned.
 * DedupSegmentSource sits in front and lets simultaneous requests for one segment share a read.
 */
#include "tarnel/file/segments/file_source.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "tarnel/error/stop.hpp"

namespace tarnel {
namespace {

// The requester's end of one read, over a one-shot channel.
class OneShotReadCallback final : public ReadCallback {
 public:
  explicit OneShotReadCallback(OneShotSender<TarnelResult<BufferHandle>> sender) : sender_(std::move(sender)) {}
  bool is_closed() const override { return sender_.is_closed(); }
  bool resolve(TarnelResult<BufferHandle> result) override { return sender_.send(std::move(result)); }

 private:
  OneShotSender<TarnelResult<BufferHandle>> sender_;
};

// Withdraws the request when the awaitable is abandoned before it finished.
struct PendingRead {
  uint64_t id;
  std::shared_ptr<IoLoopChannel> channel;
  OneShotReceiver<TarnelResult<BufferHandle>> receiver;
  // Once set, the destructor sends no Dropped event.
  bool finished = false;

  PendingRead(uint64_t id, std::shared_ptr<IoLoopChannel> channel, OneShotReceiver<TarnelResult<BufferHandle>> receiver)
      : id(id), channel(std::move(channel)), receiver(std::move(receiver)) {}
  PendingRead(PendingRead&& other) noexcept
      : id(other.id), channel(std::move(other.channel)), receiver(std::move(other.receiver)), finished(other.finished) {
    // Without this, destroying the moved-from object could withdraw the read that its new owner is
    // waiting for.
    other.finished = true;
  }
  PendingRead(const PendingRead&) = delete;
  ~PendingRead() {
    if (!finished && channel) channel->send(ReadEvent::dropped(id));
  }
};

SegmentFuture ready(TarnelResult<BufferHandle> result) { co_return result; }
SegmentRangesFuture failed(TarnelError error) { co_return error; }

SegmentFuture await_read(PendingRead pending) {
  // A request that rode along in a neighbour's read is answered already and
  // never announces its poll.
  if (!pending.receiver.is_terminated() && !pending.channel->send(ReadEvent::polled(pending.id))) {
    pending.finished = true;
    co_return TarnelError::other("ReadRequest dropped by runtime: the I/O loop is gone");
  }
  // An empty answer means the sending end went away without sending, which is reported as an error
  // below.
  std::optional<TarnelResult<BufferHandle>> answer = co_await pending.receiver.recv();
  // Set only after the wait is over, so a coroutine destroyed while suspended above still
  // withdraws its request.
  pending.finished = true;
  if (!answer) co_return TarnelError::other("ReadRequest dropped by runtime: the request was dropped unanswered");
  co_return std::move(*answer);
}

}  // namespace

ReadDriver FileSegmentSource::make_driver(const std::vector<SegmentSpec>& segments, std::optional<CoalesceWindow> window,
                                          RequestMetrics metrics) {
  // Starts at 1 so that a file without segments still gets a valid alignment.
  Alignment largest(1);
  for (const SegmentSpec& s : segments) largest = std::max(largest, s.alignment);
  if (window) {
    // Rounding a merged read's start down to `largest` must not make a merge
    // that fits the byte source's limit too large.
    const uint64_t extra = largest.bytes() - 1;
    // With a largest alignment of 8, a limit of 1000 becomes 1007: a 1000-byte merge starting at
    // 103 is rounded down by 7 bytes and still fits. The addition is clamped so that a limit near
    // UINT64_MAX does not wrap.
    window->max_size = window->max_size > UINT64_MAX - extra ? UINT64_MAX : window->max_size + extra;
  }
  return ReadDriver(window, std::move(metrics), largest);
}

void FileSegmentSource::stop_zero_concurrency(std::string_view uri) {
  tarnel_stop(fmt::format("TarnelReadAt::concurrency returned 0 (uri={}); this would stall I/O", uri));
}

SegmentFuture FileSegmentSource::request(SegmentId id) {
  if (id.value() >= segments_->size()) return ready(TarnelError::other(fmt::format("Missing segment: {}", id)));
  const SegmentSpec& spec = (*segments_)[id.value()];
  if (!channel_) return first_of(direct_({{spec.offset, spec.length}}, spec.alignment));
  auto [tx, rx] = oneshot<TarnelResult<BufferHandle>>();
  // Relaxed order is enough, because the counter only has to give each request a different id and
  // orders no other memory.
  const uint64_t request_id = next_id_.fetch_add(1, std::memory_order_relaxed);
  ReadRequest request{std::make_unique<OneShotReadCallback>(std::move(tx)), request_id, spec.offset, spec.length,
                      spec.alignment};
  // Registered now, before anyone awaits the result, so that a neighbour's read can already pick
  // it up. The Polled event follows in await_read.
  if (!channel_->send(ReadEvent::make_request(std::move(request)))) {
    return ready(TarnelError::other("Failed to submit read request: the I/O loop is gone"));
  }
  return await_read(PendingRead(request_id, channel_, std::move(rx)));
}

SegmentFuture FileSegmentSource::request_range(SegmentId id, uint64_t offset, uint64_t length) {
  return first_of(request_ranges(id, {{offset, length}}));
}

// Takes ranges relative to the segment and rewrites them as file offsets. One range out of bounds
// fails the whole call before anything is read.
SegmentRangesFuture FileSegmentSource::request_ranges(SegmentId id, std::vector<ReadRange> ranges) {
  if (id.value() >= segments_->size()) return failed(TarnelError::other(fmt::format("Missing segment: {}", id)));
  const SegmentSpec& spec = (*segments_)[id.value()];
  for (ReadRange& r : ranges) {
    // Written as a subtraction because offset + length could overflow. In a segment of 100 bytes,
    // offset 60 with length 50 fails as 50 > 40, while offset 100 with length 0 passes.
    if (r.offset > spec.length || r.length > spec.length - r.offset) {
      return failed(segment_range_error(id, r.offset, r.length, spec.length));
    }
    r.offset += spec.offset;
  }
  return direct_(std::move(ranges), Alignment(1));
}

SegmentFuture FileSegmentSource::first_of(SegmentRangesFuture ranges) {
  TN_CO_ASSIGN_OR_RETURN(std::vector<BufferHandle> bytes, co_await std::move(ranges));
  // Needs at least one buffer; the calls in this file pass exactly one range.
  co_return std::move(bytes.front());
}

TarnelResult<void> FileSegmentSource::check_lengths(std::span<const ReadRange> ranges,
                                                    std::span<const BufferHandle> bytes) {
  // Comes first because the loop below indexes both spans by the same position.
  if (bytes.size() != ranges.size()) {
    return TarnelError::other(fmt::format("FileSegmentSource: {} ranges read as {}", ranges.size(), bytes.size()));
  }
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (bytes[i].len() != ranges[i].length) {
      return TarnelError::other(fmt::format("FileSegmentSource: expected {} bytes at offset {} but received {}",
                                            ranges[i].length, ranges[i].offset, bytes[i].len()));
    }
  }
  return ok();
}

std::optional<uint64_t> FileSegmentSource::segment_len(SegmentId id) const {
  if (id.value() >= segments_->size()) return std::nullopt;
  return (*segments_)[id.value()].length;
}

SegmentFuture DedupSegmentSource::request(SegmentId id) {
  // With the runtime gone nothing can run a shared read; the source itself
  // answers with its error instead.
  if (!handle_.is_alive()) return source_->request(id);
  const SharedFuture<BufferHandle> shared =
      in_flight_.update(id, [&](std::optional<WeakSharedFuture<BufferHandle>>& slot) {
        if (slot) {
          // The slot holds only a weak reference, so it does not keep a read alive. If the upgrade
          // fails, a new read is started and replaces the stale entry.
          if (std::optional<SharedFuture<BufferHandle>> running = slot->upgrade()) return std::move(*running);
        }
        // Registered under the shard's lock, so two requests never start two reads.
        SharedFuture<BufferHandle> read(handle_, source_->request(id));
        slot = read.downgrade();
        return read;
      });
  return shared.get();
}

}  // namespace tarnel
