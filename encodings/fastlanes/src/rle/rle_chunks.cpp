/*
 * Turns a chunk's start and its successor's into a checked range of the values, then a run index
 * into a position within it. `chunk_values` must run first, as `run_value_position` trusts the
 * range it is given.
 */
#include "rle_chunks.hpp"

#include <limits>

#include <fmt/format.h>

namespace tarnel::fastlanes {

TarnelResult<ChunkValues> chunk_values(uint64_t chunk, uint64_t start, std::optional<uint64_t> next,
                                       uint64_t values_len) {
  const ChunkValues out{start, next.value_or(values_len)};
  // Start 10 with end 4 counts 2^64 - 6 and fails here; a wrapped start whose count comes out
  // small fails the next test.
  if (out.count() > std::numeric_limits<uint16_t>::max()) {
    return TarnelError::from_try_from_int().with_context("There can be at most 1024 values in RLE chunk");
  }
  if (out.start > values_len) return TarnelError::out_of_bounds(out.start, 0, values_len);
  if (out.end > values_len) return TarnelError::out_of_bounds(out.end, 0, values_len);
  if (out.count() == 0) return TarnelError::other(fmt::format("RLE chunk {} has no values", chunk));
  return out;
}

TarnelResult<void> check_run_index(uint64_t index, uint64_t count, uint64_t chunk) {
  if (index >= count) return TarnelError::other(fmt::format("RLE index {} exceeds the {} values of chunk {}", index, count, chunk));
  return ok();
}

TarnelResult<uint64_t> run_value_position(const ChunkValues& values, uint64_t index, uint64_t chunk) {
  if (values.count() == 1) return values.start;
  TN_TRY(check_run_index(index, values.count(), chunk));
  return values.start + index;
}

}  // namespace tarnel::fastlanes
