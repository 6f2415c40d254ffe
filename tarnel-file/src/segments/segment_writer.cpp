#include "tarnel/file/segments/segment_writer.hpp"

#include <utility>

#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel {

asio::awaitable<TarnelResult<SegmentId>> SegmentWriter::write(SequenceId sequence_id, std::vector<ByteBuffer> buffers) {
  // Only the write whose id is first in the order gets past here, so ids,
  // offsets and channel slots are taken in sequence order.
  TN_CO_TRY(co_await sequence_id.wait_for_turn());

  SegmentId id;
  uint64_t padding = 0;
  uint64_t length = 0;
  {
    std::lock_guard guard(lock_);
    if (specs_.size() > UINT32_MAX) co_return TarnelError::other("Too mant segments, u32 overflow");
    for (const ByteBuffer& b : buffers) length += b.len();
    if (length > UINT32_MAX) co_return TarnelError::other("segment buffer length exceeds maximum u32");
    const Alignment alignment = buffers.empty() ? Alignment(1) : buffers.front().alignment();
    padding = (alignment.bytes() - position_ % alignment.bytes()) % alignment.bytes();
    id = SegmentId(static_cast<uint32_t>(specs_.size()));
    specs_.push_back(SegmentSpec{position_ + padding, static_cast<uint32_t>(length), alignment});
    position_ += padding + length;
  }

  // A send to a closed channel drops its buffer: the file writer has failed
  // or gone, and reports that itself.
  if (padding + length < kGatherBytes) {
    if (gathered_.is_empty()) gathered_ = BufferMut<uint8_t>::with_capacity(kGatherBytes);
    gathered_.push_n(0, padding);
    for (const ByteBuffer& b : buffers) gathered_.extend_from_slice(b.as_slice());
    if (gathered_.len() >= kGatherBytes) co_await send_gathered();
    co_return id;
  }
  co_await send_gathered();
  if (padding != 0) co_await sender_.send(BufferMut<uint8_t>::zeroed_aligned(padding, Alignment(1)).freeze());
  for (ByteBuffer& b : buffers) co_await sender_.send(std::move(b));
  co_return id;
}

asio::awaitable<void> SegmentWriter::send_gathered() {
  if (gathered_.is_empty()) co_return;
  ByteBuffer bytes = std::exchange(gathered_, BufferMut<uint8_t>::empty()).freeze();
  co_await sender_.send(std::move(bytes));
}

asio::awaitable<void> SegmentWriter::finish() {
  co_await send_gathered();
  close();
}

std::shared_ptr<const std::vector<SegmentSpec>> SegmentWriter::segment_specs() const {
  std::lock_guard guard(lock_);
  return std::make_shared<const std::vector<SegmentSpec>>(specs_);
}

}  // namespace tarnel
