#pragma once
// `SegmentSink`: the write side of segments, handed unchanged down the chain
// of write strategies.

#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include <tarnel/buffer/byte_buffer.hpp>
#include <tarnel/error/error.hpp>

#include "tarnel/layout/segments/segment_id.hpp"
#include "tarnel/layout/sequence_id.hpp"

namespace tarnel {

class SegmentSink {
 public:
  virtual ~SegmentSink() = default;
  // Writes `buffers` back to back as one segment, starting at a position
  // padded to the alignment of the first buffer. Waits for the turn of
  // `sequence_id` before it assigns the segment index, and drops the id once
  // the buffers are queued, so segments land in sequence order.
  virtual asio::awaitable<TarnelResult<SegmentId>> write(SequenceId sequence_id, std::vector<ByteBuffer> buffers) = 0;
};

using SegmentSinkRef = std::shared_ptr<SegmentSink>;

}  // namespace tarnel
