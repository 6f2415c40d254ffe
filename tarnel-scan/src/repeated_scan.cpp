/*
 * Turns a builder's settings into a scan that can be executed many times. prepare() does the work
 * common to all executions once: it optimizes the expressions, chooses the reader and computes the
 * splits. Each execution() then clips those splits to its own row range and the selection's
 * bounds, and hands them on with a context its tasks share. prepare() moves the reader, the
 * selection and the map out of the builder, so a builder is good for one call.
 */
#include "tarnel/scan/repeated_scan.hpp"

#include <algorithm>

#include <tarnel/array/expr/boolean_cases.hpp>
#include <tarnel/array/expr/transform.hpp>
#include <tarnel/layout/layouts/row_idx/row_idx.hpp>

#include "tarnel/scan/filter_expr.hpp"
#include "tarnel/scan/scan_builder.hpp"
#include "tarnel/scan/scan_field_masks.hpp"

namespace tarnel {

// A missing range sets no bound. Disjoint ranges give an inverted one, {0, 10} and {20, 30}
// becoming {20, 10}, so callers must test start against end before taking a length.
std::optional<RowRange> intersect_ranges(const std::optional<RowRange>& a, const std::optional<RowRange>& b) {
  if (!a) return b;
  if (!b) return a;
  return RowRange{std::max(a->start, b->start), std::min(a->end, b->end)};
}

// Clusters clipped to nothing are dropped here, but clipped points can still yield an empty range,
// which the caller must skip.
std::vector<RowRange> split_ranges(const Splits& splits, const std::optional<RowRange>& bounds) {
  std::vector<RowRange> out;
  if (const auto* clusters = std::get_if<ClusterSplits>(&splits)) {
    for (const RowRange& range : clusters->ranges) {
      const RowRange clipped = bounds ? *intersect_ranges(range, bounds) : range;
      if (clipped.start < clipped.end) out.push_back(clipped);
    }
    return out;
  }
  const std::vector<uint64_t>& points = std::get<PointSplits>(splits).points;
  if (!bounds) {
    // Fewer than two points delimit no split.
    for (size_t i = 1; i < points.size(); ++i) out.push_back({points[i - 1], points[i]});
    return out;
  }
  // The bounds' start, the points in [start, end), then the end: a point
  // equal to the start gives an empty first split.
  const auto lo = std::lower_bound(points.begin(), points.end(), bounds->start);
  const auto hi = std::lower_bound(lo, points.end(), bounds->end);
  // For points 0, 100, 200, 300 and bounds [150, 250), only 200 lies between lo and hi: the loop
  // adds [150, 200) and the last step [200, 250).
  uint64_t at = bounds->start;
  for (auto point = lo; point != hi; ++point) {
    out.push_back({at, *point});
    at = *point;
  }
  // Runs to the bounds' end even where that lies past the last point.
  out.push_back({at, bounds->end});
  return out;
}

namespace {

// Whether `expression` names the row index anywhere.
bool names_row_idx(const Expression& expression) {
  bool found = false;
  const TarnelResult<TraversalOrder> walked = expression.visit([&](const Expression& node) -> TarnelResult<TraversalOrder> {
    if (!node.scalar_fn().is<RowIdxFn>()) return TraversalOrder::Continue;
    found = true;
    return TraversalOrder::Stop;
  });
  // A walk that failed counts as a use: the row index reader is then set up perhaps needlessly,
  // but never left out where it is needed.
  return found || !walked.ok();
}

}  // namespace

ScanBuilder::ScanBuilder(TarnelSession session, LayoutReaderRef reader)
    : session_(std::move(session)), reader_(std::move(reader)), projection_(root()) {}

ScanBuilder& ScanBuilder::with_projection(Expression projection) {
  projection_ = std::move(projection);
  return *this;
}
ScanBuilder& ScanBuilder::with_filter(Expression filter) {
  filter_ = std::move(filter);
  return *this;
}
ScanBuilder& ScanBuilder::with_row_range(RowRange range) {
  row_range_ = range;
  return *this;
}
ScanBuilder& ScanBuilder::with_selection(Selection selection) {
  selection_ = std::move(selection);
  return *this;
}
ScanBuilder& ScanBuilder::with_split_by(SplitBy split_by) {
  split_by_ = split_by;
  return *this;
}
ScanBuilder& ScanBuilder::with_limit(uint64_t rows) {
  limit_ = rows;
  return *this;
}
ScanBuilder& ScanBuilder::with_concurrency(size_t tasks_per_processor) {
  TN_ASSERT(tasks_per_processor > 0, "a scan's concurrency must be at least 1");
  concurrency_ = tasks_per_processor;
  return *this;
}
ScanBuilder& ScanBuilder::with_map(ScanMap map) {
  if (!map_) {
    map_ = std::move(map);
    return *this;
  }
  // Maps run in the order they were added: after with_map(f) and with_map(g) an array becomes
  // g(f(array)), and an error from f ends the chain before g.
  map_ = [first = std::move(map_), then = std::move(map)](ArrayRef array) -> TarnelResult<ArrayRef> {
    TN_ASSIGN_OR_RETURN(ArrayRef mapped, first(std::move(array)));
    return then(std::move(mapped));
  };
  return *this;
}
ScanBuilder& ScanBuilder::with_metrics_registry(std::shared_ptr<MetricsRegistry> registry) {
  metrics_registry_ = std::move(registry);
  return *this;
}
ScanBuilder& ScanBuilder::with_row_offset(uint64_t row_offset) {
  row_offset_ = row_offset;
  return *this;
}
ScanBuilder& ScanBuilder::with_ordered(bool ordered) {
  ordered_ = ordered;
  return *this;
}

TarnelResult<RepeatedScan> ScanBuilder::prepare() && {
  metrics_registry_.reset();  // kept for the caller's sake only; the scan records nothing in it
  TN_ASSIGN_OR_RETURN(DType dtype, projection_.return_dtype(reader_->dtype()));
  if (filter_ && limit_) return TarnelError::other("Tarnel doesn't support scans with both a filter and a limit");
  RepeatedScan scan(session_);
  // Only a scan that asks for row indices has them answered: the reader that
  // does splits each expression it is handed, once per reader, and a scan
  // of thousands of small files has as many readers.
  const bool row_indices = names_row_idx(projection_) || (filter_ && names_row_idx(*filter_));
  // reader_ is moved from here on; everything below must go through scan.reader_, whose dtype is
  // the scope for both expressions.
  scan.reader_ = row_indices ? new_row_idx_reader(row_offset_, std::move(reader_), session_) : std::move(reader_);
  const DType& scope = scan.reader_->dtype();
  TN_ASSIGN_OR_RETURN(scan.projection_, projection_.optimize(scope));
  if (filter_) {
    TN_ASSIGN_OR_RETURN(Expression filter, filter_->optimize(scope));
    // Optimized again only where its CASEs became And and Or (their
    // conditions' comparisons move into the branches then).
    TN_ASSIGN_OR_RETURN(std::optional<Expression> logic, boolean_cases_as_logic(filter, scope));
    if (logic) {
      TN_ASSIGN_OR_RETURN(filter, logic->optimize(scope));
    }
    scan.filter_ = std::move(filter);
  }
  // Taken from the optimized expressions, as those are what the tasks evaluate; the splits below
  // depend on these masks.
  TN_ASSIGN_OR_RETURN(std::vector<FieldMask> read, scan_field_masks(scan.projection_, scan.filter_, scope));
  // Clusters take the place of split_by_ altogether. An empty index list gives zero ranges, and so
  // a scan without splits. The selection is read here, before it is moved into the scan.
  if (std::optional<std::vector<RowRange>> clusters = index_cluster_ranges(selection_, row_range_)) {
    scan.splits_ = ClusterSplits{std::move(*clusters)};
  } else {
    const RowRange rows = row_range_.value_or(RowRange{0, scan.reader_->row_count()});
    TN_ASSIGN_OR_RETURN(std::vector<uint64_t> points, split_by_.splits(*scan.reader_, rows, read));
    scan.splits_ = PointSplits{std::move(points)};
  }
  scan.dtype_ = std::move(dtype);
  scan.row_range_ = row_range_;
  scan.selection_ = std::move(selection_);
  scan.limit_ = limit_;
  scan.concurrency_ = concurrency_;
  scan.map_ = std::move(map_);
  scan.ordered_ = ordered_;
  return scan;
}

// The ranges narrow one another: row range [0, 1000), extra [500, 2000) and selection bounds [700,
// 800) leave [700, 800). The prepared splits are only read, so executions do not affect each
// other's.
ScanExecution RepeatedScan::execution(const std::optional<RowRange>& extra, ItemBounds items) const {
  std::optional<RowRange> bounds = intersect_ranges(intersect_ranges(row_range_, extra), selection_.row_bounds());
  // A selection's rows past the reader's are none of its rows.
  if (bounds) bounds = intersect_ranges(bounds, RowRange{0, reader_->row_count()});
  std::vector<RowRange> splits;
  // Empty or inverted bounds, or a limit of 0, give an execution without splits. A scan without a
  // limit passes the second test, since an empty optional differs from 0.
  if (!(bounds && bounds->start >= bounds->end) && limit_ != uint64_t{0}) {
    for (const RowRange split : split_ranges(splits_, bounds)) {
      if (split.start < split.end) splits.push_back(split);
    }
    // Clusters are the selection's rows already.
    if (items == ItemBounds::Tasks && std::holds_alternative<PointSplits>(splits_) && selection_.row_bounds()) {
      // Joined splits come back as one item, so this is done only when the items are the tasks'
      // own. It follows the clipping, so that only rows this execution reads are counted.
      splits = join_sparse_splits(std::move(splits), selection_);
    }
  }
  // Made anew for each execution, so selectivities learned in one do not order the conjuncts of
  // another. prune_ahead() groups conjuncts with the same call, and the two must agree for its
  // pruning to be of this scan's conjuncts.
  Ref<FilterExpr> filter =
      filter_ ? make_ref<FilterExpr>(conjuncts_by_field(*filter_, reader_->dtype())) : Ref<FilterExpr>();
  // Reader, projection, map and session are copied, not moved, as the scan must remain usable for
  // the next execution.
  auto context = make_ref<const ScanTaskContext>(reader_, projection_, std::move(filter), map_, session_);
  return ScanExecution(std::move(context), dtype_, std::move(splits), selection_, limit_, items);
}

TarnelResult<std::vector<ScanTask>> RepeatedScan::execute(const std::optional<RowRange>& extra) const {
  return execution(extra).tasks();
}

}  // namespace tarnel
