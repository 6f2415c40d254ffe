#pragma once
// Where a scan cuts its rows into splits: at the chunk boundaries the layout
// readers report for the fields being read, or every n rows. Neighbouring
// points delimit the splits; a split from layout boundaries is never longer
// than `kMaxSplitRows` (longer gaps are cut into near-equal parts).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <tarnel/array/dtype/field_path.hpp>
#include <tarnel/error/error.hpp>
#include <tarnel/layout/layout_reader.hpp>

#include "tarnel/scan/selection.hpp"
#include "tarnel/scan/tuning.hpp"

namespace tarnel {

class SplitBy {
 public:
  static SplitBy layout() { return SplitBy(0); }
  // Every `rows` rows; 0 is a programming error and stops the program.
  static SplitBy row_count(uint64_t rows);

  bool is_layout() const { return rows_ == 0; }
  uint64_t rows() const { return rows_; }

  // Ascending split points over `range` of `reader`'s rows, the range's
  // start first and its end last.
  TarnelResult<std::vector<uint64_t>> splits(const LayoutReader& reader, RowRange range,
                                             std::span<const FieldMask> field_masks) const;

 private:
  explicit SplitBy(uint64_t rows) : rows_(rows) {}
  uint64_t rows_;
};

// start, start + rows, start + 2 * rows, ... below end, then end; [end] alone
// when the range is empty. An error where memory cannot hold the points.
TarnelResult<std::vector<uint64_t>> row_count_splits(uint64_t rows, RowRange range);

// Points with every gap above `kMaxSplitRows` cut into ceil(gap / max) parts
// of near-equal length; an error where memory cannot hold the points (the
// gaps may be a file's claimed row counts).
TarnelResult<std::vector<uint64_t>> subdivide_long_splits(std::vector<uint64_t> points);

// A selection of a few tight clusters of rows that lie far apart is read as
// those clusters rather than as the layout's splits, so only the rows around
// the selected ones are read. For a selection of listed rows to keep and no
// explicit row range: ascending, disjoint ranges, each from a cluster's first
// selected row to one past its last, at most `kMaxClusterRows` rows long and
// at least `kMinClusterGapRows` unselected rows apart. None (cut the usual
// splits) for any other selection, with a row range, or when the rows do not
// cluster that way; an empty list gives no range.
std::optional<std::vector<RowRange>> index_cluster_ranges(const Selection& selection,
                                                          const std::optional<RowRange>& row_range);

}  // namespace tarnel
