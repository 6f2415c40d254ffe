/*
 * Builds range reads on whole-segment requests: the segment is awaited in full, then the range is
 * checked and cut from it.
 */
#include "tarnel/layout/segments/segment_source.hpp"

#include <fmt/format.h>

namespace tarnel {

TarnelError segment_range_error(SegmentId id, uint64_t offset, uint64_t length, uint64_t segment_len) {
  return TarnelError::other(fmt::format("{} bytes at offset {} of segment {} lie past its {} bytes", length, offset,
                                        id, segment_len));
}

SegmentFuture SegmentSource::request_range(SegmentId id, uint64_t offset, uint64_t length) {
  // Captures nothing: a coroutine's parameters live in its frame, while captures would die with
  // the lambda.
  return [](SegmentFuture whole, SegmentId id, uint64_t offset, uint64_t length) -> SegmentFuture {
    TN_CO_ASSIGN_OR_RETURN(BufferHandle bytes, co_await std::move(whole));
    // Subtracts rather than adds, so a huge range can't wrap: of 100 bytes, offset 90 with length
    // 20 fails as 20 > 10.
    if (offset > bytes.len() || length > bytes.len() - offset) {
      co_return segment_range_error(id, offset, length, bytes.len());
    }
    // Any offset: the range keeps no alignment of the segment.
    TN_CO_ASSIGN_OR_RETURN(BufferHandle unaligned, bytes.aligned(Alignment(1)));
    co_return unaligned.slice(offset, offset + length);
  }(request(id), id, offset, length);
}

SegmentRangesFuture SegmentSource::request_ranges(SegmentId id, std::vector<ReadRange> ranges) {
  std::vector<BufferHandle> out;
  out.reserve(ranges.size());
  for (const ReadRange& r : ranges) {
    // One range at a time, in order; the first failure drops the earlier results.
    TN_CO_ASSIGN_OR_RETURN(BufferHandle bytes, co_await request_range(id, r.offset, r.length));
    out.push_back(std::move(bytes));
  }
  co_return out;
}

}  // namespace tarnel
