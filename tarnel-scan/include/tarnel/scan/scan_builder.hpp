#pragma once
// The settings of one scan of a layout reader, filled through setters and
// then consumed: `prepare` into a `RepeatedScan` to execute over several row
// ranges, or `into_stream` (`into_array_stream`) for the items of one
// execution over every row.
//
//     ScanBuilder builder(session, reader);
//     builder.with_filter(f).with_ordered(false);
//     TN_ASSIGN_OR_RETURN(ScanItemStream stream, std::move(builder).into_stream());
//     for (;;) {
//       TN_CO_ASSIGN_OR_RETURN(std::optional<ArrayRef> array, co_await stream.next());
//       if (!array) break;
//       ...
//     }
//
// A limit goes only without a filter: the rows a filter keeps are known only
// once each split's task has run, so the tasks cannot stop at the limit.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <tarnel/array/expr/expression.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/layout/array_stream.hpp>
#include <tarnel/layout/layout_reader.hpp>
#include <tarnel/metrics/metrics.hpp>
#include <tarnel/session/session.hpp>

#include "tarnel/scan/repeated_scan.hpp"
#include "tarnel/scan/scan_stream.hpp"
#include "tarnel/scan/scan_task.hpp"
#include "tarnel/scan/selection.hpp"
#include "tarnel/scan/split_by.hpp"

namespace tarnel {

class ScanItemStream;

// Tasks in flight per processor unless set.
inline constexpr size_t kDefaultScanConcurrency = 4;

class ScanBuilder {
 public:
  // Every row of `reader`, projected through `root()`, in split order.
  ScanBuilder(TarnelSession session, LayoutReaderRef reader);

  ScanBuilder& with_projection(Expression projection);
  ScanBuilder& with_filter(Expression filter);
  // Only rows [range.start, range.end).
  ScanBuilder& with_row_range(RowRange range);
  ScanBuilder& with_selection(Selection selection);
  ScanBuilder& with_split_by(SplitBy split_by);
  // At most `rows` rows, the first selected in row order; never with a filter.
  ScanBuilder& with_limit(uint64_t rows);
  // Tasks in flight per processor; 0 is a programming error and stops the program.
  ScanBuilder& with_concurrency(size_t tasks_per_processor);
  // Applied to each split's array inside its task, after the maps given before.
  ScanBuilder& with_map(ScanMap map);
  // Held until the scan is prepared; the scan itself records nothing in it.
  ScanBuilder& with_metrics_registry(std::shared_ptr<MetricsRegistry> registry);
  // The row number `row_idx()` gives the reader's first row.
  ScanBuilder& with_row_offset(uint64_t row_offset);
  // False: items as their tasks finish rather than in split order.
  ScanBuilder& with_ordered(bool ordered);

  size_t concurrency() const { return concurrency_; }
  bool ordered() const { return ordered_; }
  // The type of each split's array before the map: the projection's over
  // the reader's type.
  TarnelResult<DType> dtype() const { return projection_.return_dtype(reader_->dtype()); }

  // The prepared scan. Fails for a filter with a limit ("Tarnel doesn't
  // support scans with both a filter and a limit"), and when the projection
  // or the filter does not fit the reader's type or its split points cannot
  // be had.
  TarnelResult<RepeatedScan> prepare() &&;
  // A stream of one execution over every row the settings allow. Fails at
  // once only when the projection does not fit the reader's type; any other
  // failure of preparing is the stream's only item.
  TarnelResult<ScanItemStream> into_stream() &&;
  // The same execution as a stream of the projection's arrays in row order
  // (a split's error is an item, and the stream goes on after it).
  TarnelResult<ArrayStreamPtr> into_array_stream() &&;

 private:
  TarnelSession session_;
  LayoutReaderRef reader_;
  Expression projection_;
  std::optional<Expression> filter_;
  std::optional<RowRange> row_range_;
  Selection selection_ = Selection::all();
  SplitBy split_by_ = SplitBy::layout();
  std::optional<uint64_t> limit_;
  size_t concurrency_ = kDefaultScanConcurrency;
  ScanMap map_;
  std::shared_ptr<MetricsRegistry> metrics_registry_;
  uint64_t row_offset_ = 0;
  bool ordered_ = true;
};

// The items of one scan execution. Planning (preparing and cutting splits)
// runs on the runtime's pool for blocking work at the first `next`; the
// execution then runs as a stream (scan_stream.hpp) of at most concurrency ×
// processors tasks started and not yet yielded, a task and an item per split
// on every machine. Dropping the stream cancels what is in flight.
class ScanItemStream {
 public:
  ScanItemStream(ScanBuilder settings, DType dtype, RuntimeHandle runtime)
      : settings_(std::move(settings)), dtype_(std::move(dtype)), runtime_(std::move(runtime)) {}

  // The type of each split's array, before the map function.
  const DType& dtype() const { return dtype_; }

  // The next split's array; none at the end. A split's error is one item
  // (a pruning window's, one for its splits): the stream goes on after it.
  // A planning error is the only item.
  asio::awaitable<TarnelResult<std::optional<ArrayRef>>> next();

 private:
  asio::awaitable<TarnelResult<void>> plan();

  std::optional<ScanBuilder> settings_;  // until planning starts
  DType dtype_;
  RuntimeHandle runtime_;
  bool planned_ = false;
  std::unique_ptr<ScanStream> stream_;  // once planned
};

}  // namespace tarnel
