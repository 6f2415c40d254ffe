/*
 * Keeps a set of 64-bit row numbers as 32-bit Roaring bitmaps, one per block of 2^32 rows. The
 * high half of a row picks the block in an ordered map and the low half is the member within its
 * bitmap. Adding rows creates blocks as needed, while lookups leave the map as it is. Queries over
 * a range share one walk, which hands each stored block its part of the range.
 */
#include "tarnel/scan/row_bitmap.hpp"

#include <map>

#include <roaring/roaring.hh>

namespace tarnel {
namespace {

constexpr uint64_t kBlockRows = uint64_t{1} << 32;

uint32_t block_of(uint64_t row) { return static_cast<uint32_t>(row >> 32); }
uint32_t low_of(uint64_t row) { return static_cast<uint32_t>(row); }

}  // namespace

// The bitmap of each block of 2^32 rows that has a member, by block number.
struct RowBitmap::Blocks {
  std::map<uint32_t, Roaring> by_block;

  // Calls visit(block, bitmap, low_start, low_end) for each stored block that
  // overlaps [start, end), with the overlap in the block's own numbering
  // (low_end may be 2^32).
  template <class Visit>
  void each_overlap(uint64_t start, uint64_t end, Visit&& visit) const {
    if (end <= start) return;
    // Keys ascend, so only the first block visited can start before start and get a nonzero
    // low_start.
    for (auto it = by_block.lower_bound(block_of(start)); it != by_block.end(); ++it) {
      const uint64_t block_start = uint64_t{it->first} << 32;
      if (block_start >= end) break;
      const uint64_t low_start = start > block_start ? start - block_start : 0;
      const uint64_t low_end = end - block_start < kBlockRows ? end - block_start : kBlockRows;
      visit(it->first, it->second, low_start, low_end);
    }
  }
};

RowBitmap::RowBitmap() : blocks_(std::make_unique<Blocks>()) {}
RowBitmap::~RowBitmap() = default;
// A copy clones the blocks: with a shared pointer, a row added to one bitmap would show in the
// other.
RowBitmap::RowBitmap(const RowBitmap& other) : blocks_(std::make_unique<Blocks>(*other.blocks_)) {}
RowBitmap& RowBitmap::operator=(const RowBitmap& other) {
  if (this != &other) blocks_ = std::make_unique<Blocks>(*other.blocks_);
  return *this;
}
RowBitmap::RowBitmap(RowBitmap&&) noexcept = default;
RowBitmap& RowBitmap::operator=(RowBitmap&&) noexcept = default;

void RowBitmap::add(uint64_t row) { blocks_->by_block[block_of(row)].add(low_of(row)); }

void RowBitmap::add_range(uint64_t start, uint64_t end) {
  while (start < end) {
    // Each pass fills one block. For [2^32 - 1, 2^32 + 2) the first adds low rows [2^32 - 1, 2^32)
    // to block 0, the second [0, 2) to block 1. low_end stays 64-bit because 2^32 does not fit in
    // 32 bits.
    const uint64_t block_end = (start | (kBlockRows - 1)) + 1;  // may wrap to 0 in the last block
    const uint64_t stop = block_end == 0 || end < block_end ? end : block_end;
    const uint64_t low_end = stop - (start & ~(kBlockRows - 1));
    blocks_->by_block[block_of(start)].addRange(low_of(start), low_end);
    start = stop;
  }
}

uint64_t RowBitmap::cardinality() const {
  uint64_t n = 0;
  for (const auto& [block, bitmap] : blocks_->by_block) n += bitmap.cardinality();
  return n;
}

bool RowBitmap::contains(uint64_t row) const {
  const auto it = blocks_->by_block.find(block_of(row));
  return it != blocks_->by_block.end() && it->second.contains(low_of(row));
}

std::optional<RowRange> RowBitmap::bounds() const {
  std::optional<uint64_t> first;
  uint64_t last = 0;
  for (const auto& [block, bitmap] : blocks_->by_block) {
    if (bitmap.isEmpty()) continue;
    if (!first) first = (uint64_t{block} << 32) | bitmap.minimum();
    // Overwritten by each later block that has members, so the highest one sets the end.
    last = (uint64_t{block} << 32) | bitmap.maximum();
  }
  if (!first) return std::nullopt;
  return RowRange{*first, last + 1};
}

uint64_t RowBitmap::count_in(uint64_t start, uint64_t end) const {
  uint64_t n = 0;
  blocks_->each_overlap(start, end, [&](uint32_t, const Roaring& bitmap, uint64_t lo, uint64_t hi) {
    n += roaring_bitmap_range_cardinality(&bitmap.roaring, lo, hi);
  });
  return n;
}

std::vector<uint64_t> RowBitmap::positions_in(uint64_t start, uint64_t end) const {
  std::vector<uint64_t> positions;
  blocks_->each_overlap(start, end, [&](uint32_t block, const Roaring& bitmap, uint64_t lo, uint64_t hi) {
    if (roaring_bitmap_range_cardinality(&bitmap.roaring, lo, hi) == 0) return;
    Roaring window;
    window.addRange(lo, hi);
    const Roaring members = bitmap & window;
    std::vector<uint32_t> low(members.cardinality());
    members.toUint32Array(low.data());
    const uint64_t block_start = uint64_t{block} << 32;
    // Offsets from start rather than row numbers, in ascending order: with start 100, row 107
    // gives 7.
    for (uint32_t l : low) positions.push_back(block_start + l - start);
  });
  return positions;
}

}  // namespace tarnel
