/*
 * Chooses the row positions at which a scan is cut into splits, either every fixed number of rows
 * or where the layout reader puts its boundaries. Layout points are sorted, made unique and then
 * subdivided where they lie too far apart. Separately, a sparse index list can be grouped into
 * clusters of rows to read instead. Points ascend, and neighbouring points enclose one split.
 */
#include "tarnel/scan/split_by.hpp"

#include <algorithm>
#include <limits>

#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/error/stop.hpp>

namespace tarnel {

SplitBy SplitBy::row_count(uint64_t rows) {
  TN_ASSERT(rows > 0, "step must not be zero");
  return SplitBy(rows);
}

// Needs ascending points, since the gaps are unsigned differences.
TarnelResult<std::vector<uint64_t>> subdivide_long_splits(std::vector<uint64_t> points) {
  if (points.size() < 2) return points;
  // A layout's row count is a file's claim: the points it asks for are
  // counted, and checked against memory, before any is written.
  uint64_t needed = 1;
  bool any_long = false;
  for (size_t i = 1; i < points.size(); ++i) {
    const uint64_t gap = points[i] - points[i - 1];
    any_long |= gap > kMaxSplitRows;
    needed += (gap + kMaxSplitRows - 1) / kMaxSplitRows;
  }
  if (!any_long) return points;
  TN_TRY(check_allocation(needed, sizeof(uint64_t)));

  std::vector<uint64_t> out;
  out.reserve(needed);
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    const uint64_t a = points[i];
    const uint64_t b = points[i + 1];
    out.push_back(a);
    const uint64_t gap = b - a;
    if (gap <= kMaxSplitRows) continue;
    const uint64_t parts = (gap + kMaxSplitRows - 1) / kMaxSplitRows;
    // Rounded up so that the parts come out nearly even. If the limit were 100, a gap of 250 would
    // make 3 parts of step 84, hence pieces of 84, 84 and 82 rows.
    const uint64_t step = gap / parts + (gap % parts != 0 ? 1 : 0);
    for (uint64_t at = a + step; at < b; at += step) {
      out.push_back(at);
      // Stops before `at += step` can wrap past the largest integer, which would start the loop
      // again from small values.
      if (at > std::numeric_limits<uint64_t>::max() - step) break;
    }
  }
  out.push_back(points.back());
  return out;
}

TarnelResult<std::vector<uint64_t>> row_count_splits(uint64_t rows, RowRange range) {
  // An empty range gives a single point, which encloses no split.
  if (range.end <= range.start) return std::vector<uint64_t>{range.end};
  const uint64_t span = range.end - range.start;
  TN_TRY(check_allocation(span / rows + 2, sizeof(uint64_t)));
  std::vector<uint64_t> points;
  points.reserve(span / rows + 2);
  // Steps count from the start of the range, not from multiples of `rows`: 5..27 in steps of 10
  // gives 5, 15, 25 and 27, the four points reserved above.
  for (uint64_t at = range.start; at < range.end; at += rows) {
    points.push_back(at);
    if (at > std::numeric_limits<uint64_t>::max() - rows) break;
  }
  points.push_back(range.end);
  return points;
}

TarnelResult<std::vector<uint64_t>> SplitBy::splits(const LayoutReader& reader, RowRange range,
                                                    std::span<const FieldMask> field_masks) const {
  if (!is_layout()) return row_count_splits(rows_, range);
  std::vector<uint64_t> points;
  points.reserve(128);
  points.push_back(range.start);
  TN_ASSIGN_OR_RETURN(SplitRange request, SplitRange::make(0, range.start, range.end));
  TN_TRY(reader.collect_splits(field_masks, request, points));
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  points.shrink_to_fit();
  return subdivide_long_splits(std::move(points));
}

// Returns nullopt when clusters do not apply or the rows lie too close to separate, but an empty
// vector for an empty list.
std::optional<std::vector<RowRange>> index_cluster_ranges(const Selection& selection,
                                                          const std::optional<RowRange>& row_range) {
  if (selection.kind() != Selection::Kind::IncludeIndices || row_range) return std::nullopt;
  const std::span<const uint64_t> rows = selection.indices();
  std::vector<RowRange> clusters;
  if (rows.empty()) return clusters;
  // The last row has no row after it to end a cluster at.
  if (rows.back() == std::numeric_limits<uint64_t>::max()) return std::nullopt;
  clusters.reserve(rows.size() / (kMaxClusterRows + 1));
  RowRange current{rows.front(), rows.front() + 1};
  for (const uint64_t row : rows.subspan(1)) {
    // The list ascends strictly, so `row` lies at or past the cluster's end.
    if (row + 1 - current.start <= kMaxClusterRows) {
      current.end = row + 1;
    } else if (row + 1 - current.end <= kMinClusterGapRows) {
      return std::nullopt;
    } else {
      clusters.push_back(current);
      current = RowRange{row, row + 1};
    }
  }
  clusters.push_back(current);
  return clusters;
}

}  // namespace tarnel
