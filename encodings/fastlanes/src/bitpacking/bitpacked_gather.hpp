#pragma once
// Values of chosen rows read from their blocks, for take and filter. The
// rows are walked in their given order; consecutive rows of one block form a
// group, which unpacks its block whole once it asks for enough values and
// otherwise reads each value alone (one word or two).

#include <cstdint>
#include <vector>

#include "tarnel/fastlanes/bitpacked.hpp"
#include "tarnel/fastlanes/fl_kernels.hpp"
#include "tarnel/fastlanes/fl_layout.hpp"

namespace tarnel::fastlanes::gather {

// A take unpacks a block whole from 8 values of one group on; a filter from 9.
inline constexpr uint64_t kTakeWholeBlock = 8;
inline constexpr uint64_t kFilterWholeBlock = 9;
// From this many rows in a block, the block kBlocksAhead further on is
// fetched ahead of its turn.
inline constexpr uint64_t kDenseGroup = 2;
inline constexpr uint64_t kBlocksAhead = 3;

// Writes the packed value of row `row(k)` to out[k] for k in [0, count).
// Every row must lie below the array's length (callers check). A group of
// all 1024 values of a block in order (a filter's full block) is unpacked
// straight into the output.
template <class U, class Row>
void packed_values(const BitPackedArray& array, uint64_t count, Row&& row, uint64_t whole_block_from, U* out) {
  if (count == 0) return;
  const U* packed = reinterpret_cast<const U*>(array.packed_bytes().data());
  const unsigned width = array.bit_width();
  const size_t block_words = fl_packed_words<U>(width);
  const uint64_t offset = array.offset();
  const FlTypedKernels<U>& kernels = fl_kernels().of<U>();
  alignas(64) U scratch[FL_CHUNK_SIZE];
  std::vector<uint16_t> positions;
  positions.reserve(FL_CHUNK_SIZE);
  uint64_t written = 0;
  const uint64_t blocks = array.num_blocks();
  auto flush = [&](uint64_t block) {
    const U* words = packed + block * block_words;
    const uint64_t c = positions.size();
    // Rows mostly ascend, and a block that holds several of them says the
    // blocks after it hold some too: the words of the one a few blocks on
    // are on their way meanwhile (one block on arrives too late).
    if (c >= kDenseGroup && block + kBlocksAhead < blocks) {
      const char* next = reinterpret_cast<const char*>(words + kBlocksAhead * block_words);
      for (size_t at = 0; at < block_words * sizeof(U); at += 64) __builtin_prefetch(next + at);
    }
    if (c < whole_block_from) {
      for (const uint16_t p : positions) out[written++] = fl_unpack_single<U>(width, words, p);
    } else if (c == FL_CHUNK_SIZE && positions.front() == 0 && positions.back() == FL_CHUNK_SIZE - 1 &&
               whole_block_from == kFilterWholeBlock) {
      // Ascending and unique (a filter's rows): every value of the block in order.
      kernels.unpack(width, words, out + written);
      written += FL_CHUNK_SIZE;
    } else {
      kernels.unpack(width, words, scratch);
      for (const uint16_t p : positions) out[written++] = scratch[p];
    }
    positions.clear();
  };
  uint64_t current = (row(uint64_t{0}) + offset) / FL_CHUNK_SIZE;
  for (uint64_t k = 0; k < count; ++k) {
    const uint64_t p = row(k) + offset;
    const uint64_t block = p / FL_CHUNK_SIZE;
    if (block != current) {
      flush(current);
      current = block;
    }
    positions.push_back(static_cast<uint16_t>(p % FL_CHUNK_SIZE));
  }
  flush(current);
}

}  // namespace tarnel::fastlanes::gather
