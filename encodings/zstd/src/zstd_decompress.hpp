#pragma once
// The steps of decompression, apart for the row fetch and the tests.

#include <cstdint>
#include <vector>

#include <tarnel/array/arrays/varbinview/varbinview_binary_view.hpp>
#include <tarnel/buffer/buffer.hpp>

#include "tarnel/zstd/zstd.hpp"

namespace tarnel::zstd {

// The frames holding the values of ranks [c0, c1).
struct FrameSelection {
  std::vector<size_t> frames;  // indices of the needed frames, in order
  uint64_t total_bytes = 0;    // their uncompressed sizes added up
  uint64_t skipped = 0;        // values in the frames before the first needed one
};

// Fails when the frames hold fewer than c1 values or the sums overflow.
TarnelResult<FrameSelection> select_frames(const ZstdData& data, uint64_t width, uint64_t c0, uint64_t c1);

// The selected frames decompressed into one buffer of exactly `total_bytes`.
TarnelResult<ByteBuffer> decompress_frames(const ZstdData& data, const FrameSelection& selection, uint64_t width);

struct RebuiltViews {
  Buffer<BinaryView> views;
  std::vector<ByteBuffer> segments;
};

// Views over length-prefixed values; a new segment starts when the current
// one would grow past `max_segment` bytes.
TarnelResult<RebuiltViews> rebuild_views(const ByteBuffer& bytes, uint64_t max_segment);

}  // namespace tarnel::zstd
