#pragma once
// A scan prepared once and executed any number of times, each time over the
// rows of an optional further range: everything that does not depend on the
// rows asked for (the row-index reader, the optimized projection and filter,
// the split points) is worked out by `ScanBuilder::prepare`, and each
// execution (scan_execution.hpp) has the splits of its rows with a fresh
// filter state, so conjunct statistics start anew every time. An execution
// runs as a stream (scan_stream.hpp), which prunes ahead and, when its items
// are its tasks', joins neighbouring splits into tasks as it goes, or as a
// list of tasks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <tarnel/array/dtype/dtype.hpp>
#include <tarnel/array/expr/expression.hpp>
#include <tarnel/layout/layout_reader.hpp>
#include <tarnel/session/session.hpp>

#include "tarnel/scan/scan_execution.hpp"
#include "tarnel/scan/scan_task.hpp"
#include "tarnel/scan/selection.hpp"

namespace tarnel {

// Where a prepared scan cuts its rows: ranges around clusters of listed rows
// (`index_cluster_ranges`), or split points, neighbours delimiting a split.
struct ClusterSplits {
  std::vector<RowRange> ranges;
};
struct PointSplits {
  std::vector<uint64_t> points;
};
using Splits = std::variant<ClusterSplits, PointSplits>;

// [larger start, smaller end) of two ranges; the other when one is none.
std::optional<RowRange> intersect_ranges(const std::optional<RowRange>& a, const std::optional<RowRange>& b);

// The splits' rows within `bounds` (all of them without), in split order.
// May hold empty ranges (a split point at the bounds' start); they select no
// row and get no task.
std::vector<RowRange> split_ranges(const Splits& splits, const std::optional<RowRange>& bounds);

class RepeatedScan {
 public:
  // The type of each split's array, before the map function.
  const DType& dtype() const { return dtype_; }
  // Tasks in flight per processor, at least 1.
  size_t concurrency() const { return concurrency_; }
  // Whether a stream yields the tasks' items in split order.
  bool ordered() const { return ordered_; }
  const Splits& splits() const { return splits_; }

  // An execution over the rows within the scan's row range, `extra`, the
  // selection's span and the reader's rows, whose items stand for `items`.
  ScanExecution execution(const std::optional<RowRange>& extra = std::nullopt,
                          ItemBounds items = ItemBounds::Splits) const;
  // The execution's tasks, one per split that keeps rows, in split order
  // (ScanExecution::tasks).
  TarnelResult<std::vector<ScanTask>> execute(const std::optional<RowRange>& extra = std::nullopt) const;

 private:
  friend class ScanBuilder;
  explicit RepeatedScan(TarnelSession session) : session_(std::move(session)) {}

  TarnelSession session_;
  LayoutReaderRef reader_;  // the given one, under the row-index reader when the scan names row indices
  Expression projection_;
  std::optional<Expression> filter_;
  DType dtype_;
  std::optional<RowRange> row_range_;
  Selection selection_ = Selection::all();
  std::optional<uint64_t> limit_;
  size_t concurrency_ = 1;
  ScanMap map_;
  bool ordered_ = true;
  Splits splits_;
};

}  // namespace tarnel
