#include "tarnel/file/segments/segment_writer.hpp"

#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel {

asio::awaitable<TarnelResult<SegmentId>> SegmentWriter::write(SequenceId sequence_id, std::vector<ByteBuffer> buffers) {
  // Only the write whose id is first in the order gets past here, so ids,
  // offsets and channel slots are taken in sequence order.
  TN_CO_TRY(co_await sequence_id.wait_for_turn());

  SegmentId id;
  uint64_t padding = 0;
  {
    std::lock_guard guard(lock_);
    if (specs_.size() > UINT32_MAX) co_return TarnelError::other("Too mant segments, u32 overflow");
    uint64_t length = 0;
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
  if (padding != 0) co_await sender_.send(BufferMut<uint8_t>::zeroed_aligned(padding, Alignment(1)).freeze());
  for (ByteBuffer& b : buffers) co_await sender_.send(std::move(b));
  co_return id;
}

std::shared_ptr<const std::vector<SegmentSpec>> SegmentWriter::segment_specs() const {
  std::lock_guard guard(lock_);
  return std::make_shared<const std::vector<SegmentSpec>>(specs_);
}

}  // namespace tarnel
