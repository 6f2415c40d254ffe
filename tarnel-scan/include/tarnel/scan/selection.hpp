#pragma once
// The rows a scan may return before any filter runs: every row, a list or a
// bitmap of row indices to keep or to leave out, or a list of row ranges to
// keep. The scan asks for a mask over each split it is about to read; a split
// whose mask keeps nothing gets no task and reads nothing, and the scan's
// splits are clipped to the rows the selection can keep at all.
//
// Row indices count from 0 over the rows of the scanned reader. Lists must be
// strictly ascending (ranges: ascending, disjoint and non-empty); a list that
// is not stops the program when a range holding the fault is asked for.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <tarnel/layout/layout_reader.hpp>
#include <tarnel/mask/mask.hpp>
#include <tarnel/scan/row_bitmap.hpp>

namespace tarnel {

// The mask of one row range: position i stands for row `row_offset` + i.
struct RangeMask {
  Mask mask;
  uint64_t row_offset = 0;
};

class Selection {
 public:
  enum class Kind : uint8_t { All, IncludeIndices, ExcludeIndices, IncludeBitmap, ExcludeBitmap, IncludeRanges };

  static Selection all() { return Selection(Kind::All); }
  static Selection include_indices(std::vector<uint64_t> rows);
  static Selection exclude_indices(std::vector<uint64_t> rows);
  static Selection include_bitmap(RowBitmap rows);
  static Selection exclude_bitmap(RowBitmap rows);
  static Selection include_ranges(std::vector<RowRange> ranges);

  Kind kind() const { return kind_; }
  // The listed rows of an index selection (to keep or to leave out); empty
  // for the other kinds.
  std::span<const uint64_t> indices() const;

  // The selected rows of [start, end); an empty or inverted range gives an
  // empty mask at offset 0. Safe to call from any number of threads.
  RangeMask mask_for_range(uint64_t start, uint64_t end) const;
  // How many rows of [start, end) the selection keeps, without a mask.
  uint64_t count_in(uint64_t start, uint64_t end) const;
  // The span of rows the selection can keep at all; none when it does not
  // narrow the scan (every row, an exclusion, an empty index list).
  std::optional<RowRange> row_bounds() const;

 private:
  explicit Selection(Kind kind) : kind_(kind) {}

  Mask included_indices(uint64_t start, uint64_t end) const;
  Mask included_bitmap(uint64_t start, uint64_t end) const;
  Mask excluded_bitmap(uint64_t start, uint64_t end) const;
  Mask included_ranges(uint64_t start, uint64_t end) const;

  Kind kind_;
  // Immutable once built, so copies share them.
  std::shared_ptr<const std::vector<uint64_t>> indices_;
  std::shared_ptr<const RowBitmap> bitmap_;
  std::shared_ptr<const std::vector<RowRange>> ranges_;
};

}  // namespace tarnel
