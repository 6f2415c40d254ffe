#include "rle_chunks.hpp"

#include <fmt/format.h>

#include "tarnel/fastlanes/fl_layout.hpp"

namespace tarnel::fastlanes {

TarnelResult<ChunkValues> chunk_values(uint64_t chunk, uint64_t first, uint64_t own, std::optional<uint64_t> next,
                                       uint64_t values_len) {
  if (own < first || (next && *next < own)) return TarnelError::other("RLE value idx offsets must not decrease");
  const ChunkValues out{own - first, next ? *next - first : values_len};
  if (out.end < out.start || out.end > values_len) return TarnelError::other("RLE value idx offsets must not decrease");
  if (out.count() > FL_CHUNK_SIZE) return TarnelError::other("There can be at most 1024 values in RLE chunk");
  if (out.count() == 0) return TarnelError::other(fmt::format("RLE chunk {} has no values", chunk));
  return out;
}

TarnelResult<void> check_run_index(uint64_t index, uint64_t count, uint64_t chunk) {
  if (index >= count) return TarnelError::other(fmt::format("RLE index {} exceeds the {} values of chunk {}", index, count, chunk));
  return ok();
}

}  // namespace tarnel::fastlanes
