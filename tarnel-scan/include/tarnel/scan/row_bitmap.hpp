#pragma once
// A compressed set of 64-bit row numbers (roaring bitmaps, one per block of
// 2^32 rows). A selection holds one to keep or leave out rows that are too
// many or too scattered for a sorted list.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <tarnel/layout/layout_reader.hpp>

namespace tarnel {

class RowBitmap {
 public:
  RowBitmap();
  ~RowBitmap();
  RowBitmap(const RowBitmap& other);
  RowBitmap& operator=(const RowBitmap& other);
  RowBitmap(RowBitmap&&) noexcept;
  RowBitmap& operator=(RowBitmap&&) noexcept;

  void add(uint64_t row);
  // Adds the rows of [start, end).
  void add_range(uint64_t start, uint64_t end);

  uint64_t cardinality() const;
  bool contains(uint64_t row) const;
  // [smallest, largest + 1]; none when empty.
  std::optional<RowRange> bounds() const;

  // How many members lie in [start, end), counted without building the intersection.
  uint64_t count_in(uint64_t start, uint64_t end) const;
  // The members of [start, end) in ascending order, each minus `start`.
  std::vector<uint64_t> positions_in(uint64_t start, uint64_t end) const;

 private:
  struct Blocks;
  std::unique_ptr<Blocks> blocks_;
};

}  // namespace tarnel
