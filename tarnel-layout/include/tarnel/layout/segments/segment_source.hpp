#pragma once
// `SegmentSource`: the read side of segments, shared by every layout reader of
// an opened file.
//
// A request is lazy: `request` returns an awaitable and nothing is read until
// it is awaited. Destroying the awaitable without awaiting it abandons the
// request, so a reader whose rows were pruned costs no I/O. Each awaitable has
// one consumer; a source that wants to share one read among concurrent
// requests of a segment does so inside.

#include <cstdint>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include <tarnel/buffer/buffer_handle.hpp>
#include <tarnel/error/error.hpp>
#include <tarnel/io/read_at.hpp>

#include "tarnel/layout/segments/segment_id.hpp"

namespace tarnel {

using SegmentFuture = asio::awaitable<TarnelResult<BufferHandle>>;
using SegmentRangesFuture = asio::awaitable<TarnelResult<std::vector<BufferHandle>>>;

class SegmentSource {
 public:
  virtual ~SegmentSource() = default;
  // The segment's bytes (host or device), or the read's error, once awaited.
  virtual SegmentFuture request(SegmentId id) = 0;
  // Bytes [offset, offset + length) of the segment, lazy like `request`. A
  // range past the segment's end is an error. Sources that can read a part
  // of a segment read just that; this one reads the whole and slices it.
  virtual SegmentFuture request_range(SegmentId id, uint64_t offset, uint64_t length);
  // `request_range` of every range (offsets within the segment), answered in
  // order; the first error fails them all. By default one after another.
  virtual SegmentRangesFuture request_ranges(SegmentId id, std::vector<ReadRange> ranges);
  // The segment's length when the source knows it without a read.
  virtual std::optional<uint64_t> segment_len(SegmentId) const { return std::nullopt; }
};

using SegmentSourceRef = std::shared_ptr<SegmentSource>;

// "{length} bytes at offset {offset} of segment {id} lie past its {segment_len} bytes".
TarnelError segment_range_error(SegmentId id, uint64_t offset, uint64_t length, uint64_t segment_len);

}  // namespace tarnel
