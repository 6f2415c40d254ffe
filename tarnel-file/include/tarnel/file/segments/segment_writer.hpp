#pragma once
// The file's segment sink. Write strategies hand it the buffers of one
// segment with the `SequenceId` of the chunk it belongs to; segments are
// accepted strictly in sequence order, each padded to the alignment of its
// first buffer, and their bytes go over the segment channel to the file
// writer, which appends them in arrival order. Offsets are decided here,
// from the start position, so the file writer never seeks. Small segments
// travel gathered, their bytes copied one after another into buffers of
// about `kGatherBytes`: a file of thousands of small columns would otherwise
// hand each of its tens of thousands of buffers from one thread to another,
// in order, one at a time.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/buffer/byte_buffer.hpp"
#include "tarnel/file/footer/format.hpp"
#include "tarnel/io/channel.hpp"
#include "tarnel/layout/segments/segment_sink.hpp"

namespace tarnel {

class SegmentWriter final : public SegmentSink {
 public:
  // `start` is the file offset at which the first byte sent will land.
  SegmentWriter(Sender<ByteBuffer> sender, uint64_t start) : sender_(std::move(sender)), position_(start) {}

  static constexpr uint64_t kGatherBytes = 64u << 10;

  asio::awaitable<TarnelResult<SegmentId>> write(SequenceId sequence_id, std::vector<ByteBuffer> buffers) override;

  // Sends the bytes still gathered, then ends the segment stream: the end of
  // a complete write. (`close` alone drops what is gathered.)
  asio::awaitable<void> finish();

  // A copy of the specs of the segments accepted so far, in `SegmentId` order.
  std::shared_ptr<const std::vector<SegmentSpec>> segment_specs() const;

  // Ends the segment stream for the file writer, whoever still holds this
  // writer; later sends are dropped. Called when the layout task finishes.
  void close() { sender_.close_channel(); }

 private:
  // Sends the gathered bytes, if any. Called in turn (segment order) or at the end.
  asio::awaitable<void> send_gathered();

  Sender<ByteBuffer> sender_;
  BufferMut<uint8_t> gathered_ = BufferMut<uint8_t>::empty();  // written in turn only
  mutable std::mutex lock_;
  uint64_t position_;  // guarded by lock_
  std::vector<SegmentSpec> specs_;  // guarded by lock_
};

}  // namespace tarnel
