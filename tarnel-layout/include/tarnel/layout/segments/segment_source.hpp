#pragma once
// `SegmentSource`: the read side of segments, shared by every layout reader of
// an opened file.
//
// A request is lazy: `request` returns an awaitable and nothing is read until
// it is awaited. Destroying the awaitable without awaiting it abandons the
// request, so a reader whose rows were pruned costs no I/O. Each awaitable has
// one consumer; a source that wants to share one read among concurrent
// requests of a segment does so inside.

#include <memory>

#include <asio/awaitable.hpp>

#include <tarnel/buffer/buffer_handle.hpp>
#include <tarnel/error/error.hpp>

#include "tarnel/layout/segments/segment_id.hpp"

namespace tarnel {

using SegmentFuture = asio::awaitable<TarnelResult<BufferHandle>>;

class SegmentSource {
 public:
  virtual ~SegmentSource() = default;
  // The segment's bytes (host or device), or the read's error, once awaited.
  virtual SegmentFuture request(SegmentId id) = 0;
};

using SegmentSourceRef = std::shared_ptr<SegmentSource>;

}  // namespace tarnel
