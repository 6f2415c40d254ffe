#pragma once
// The checks every reader of a run-length node makes on the contents files
// hand in unchecked, so that decoding and single-row access fail alike.

#include <cstdint>
#include <optional>

#include <tarnel/error/result.hpp>

namespace tarnel::fastlanes {

// Where one chunk's run values lie in the values child.
struct ChunkValues {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t count() const { return end - start; }
};

// Chunk `chunk`'s values from its start and the next chunk's, both counted
// from entry 0 of the value idx offsets with wrapping (none for the last
// chunk, which runs to the end of the values). The count must fit 16 bits
// (offsets that decrease wrap past it), the start and the end must lie
// within the values, and the chunk must hold a value.
TarnelResult<ChunkValues> chunk_values(uint64_t chunk, uint64_t start, std::optional<uint64_t> next,
                                       uint64_t values_len);

// A valid position's run index must name one of its chunk's values.
TarnelResult<void> check_run_index(uint64_t index, uint64_t count, uint64_t chunk);

// Where a valid position's value lies: its run index into the chunk's
// values, checked; a chunk of one value is that value whatever its indices
// hold, as the decoder fills such a chunk without reading them.
TarnelResult<uint64_t> run_value_position(const ChunkValues& values, uint64_t index, uint64_t chunk);

}  // namespace tarnel::fastlanes
