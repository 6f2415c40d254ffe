#include "read_tarnel/file_plan.hpp"

#include <algorithm>

#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/scan/scan_builder.hpp>
#include <tarnel/scan/tuning.hpp>

#include "read_tarnel/projection.hpp"
#include "read_tarnel/text_or_bytes.hpp"
#include "read_tarnel/throw_error.hpp"

namespace tarnel::sql::read_tarnel {
namespace {

// Where a scan of the rows `rows` (of a file) cuts its splits. A few rows
// picked by number lie scattered over many chunks: cut at the chunks, each
// split would hold a row or two, every column's chunk a split reaches would
// be fetched once per split and each split would cost a task. Instead the
// rows' span is cut into `threads` splits, each reaching its chunks about
// once, so that each chunk fetches all of its rows together; no split is
// longer than a pruning window (whose masks come from the heap), nor shorter
// than the layout's longest splits.
SplitBy selection_splits(const RowRanges& rows, size_t threads) {
  const uint64_t count = row_count(rows);
  if (count == 0 || count > kEagerSelectionRows) return SplitBy::layout();
  const uint64_t span = rows.back().end - rows.front().start;
  const uint64_t parts = std::max<uint64_t>(1, std::min<uint64_t>(threads, count));
  return SplitBy::row_count(std::clamp<uint64_t>((span + parts - 1) / parts, kMaxSplitRows, kPruneWindowRows));
}

}  // namespace

uint64_t row_count(const RowRanges& ranges) {
  uint64_t count = 0;
  for (const RowRange& range : ranges) count += range.len();
  return count;
}

PlannedFile FilePlanner::plan(std::shared_ptr<const OpenedTable> file, std::optional<RowRanges> rows) const {
  const std::string failed = failed_to_read(file->path);
  ScanProjection projection = project_columns(*file, column_indexes, unread);
  // A scan of no value and no filter gives its rows' count alone.
  std::optional<Expression> rows_only;
  if (!filter && !projection.reads_values && !projection.row_numbers) rows_only = projection.projection;
  ScanBuilder builder(file->session,
                      or_throw(scan_reader(*file, filter.has_value()), failed + "Failed to create layout reader: "));
  builder.with_projection(std::move(projection.projection))
      .with_map([session = file->session,
                 forms = std::move(projection.forms)](ArrayRef array) -> TarnelResult<ArrayRef> {
        ExecutionCtx ctx(session);
        TN_ASSIGN_OR_RETURN(Canonical canonical, Canonical::execute(std::move(array), ctx));
        if (forms.empty()) return std::move(canonical).into_array();
        return columns_in_forms(std::move(canonical).into_struct(), forms, ctx);
      });
  if (filter) builder.with_filter(file->spelling.in_file(*filter));
  if (rows) {
    // The first rows of a file under a limit alone are the file's own splits.
    if (rows_by_number) builder.with_split_by(selection_splits(*rows, threads));
    builder.with_selection(Selection::include_ranges(*rows));
  }
  // The type alone fails with a text of its own, the error dropped.
  if (!builder.dtype().ok()) throw duckdb::IOException(failed + "Couldn't get the dtype for the underlying Tarnel scan");
  const RepeatedScan prepared = or_throw(std::move(builder).prepare(), failed + "Failed to create Tarnel stream: ");
  // Neighbouring splits as one task and one item: DuckDB cuts the rows into
  // vectors of its own, and a split's rows cost less than its hand-offs.
  return PlannedFile{std::move(file), prepared.execution(std::nullopt, ItemBounds::Tasks), std::move(rows_only),
                     std::move(rows), false, FileHold()};
}

}  // namespace tarnel::sql::read_tarnel
