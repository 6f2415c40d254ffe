#pragma once
// What a scan does with a file just before it reads the file's rows: it
// holds the file's descriptor until it is past the file, so every read of
// the file reads the version its footer came from, however many files are
// read meanwhile.
//
// The bind opens every file, and the process keeps at most a few hundred
// descriptors: the descriptor of a file bound early may have been closed by
// the time its rows are read, and is then opened again by the file's path.
// When the path names another version by then (the file was renamed over),
// that version is read whole instead, planned alike, provided it agrees with
// what the statement was planned with: the same columns; no more rows (as
// many, where a limit counted them out); values within
// the statistics DuckDB was shown, on which it may have dropped a filter or
// narrowed a sum. Every later scan of the bind reads that version too
// (DuckDB's late materialization scans one bind twice, the second time for
// the rows the first found). Otherwise, or when another scan of the bind
// read the version before, the scan fails naming the file: no version of it
// can be read whole. The scans of another bind (the same files named again
// in the statement) were planned with their own statistics, and read their
// own versions.
//
// A file whose open read all its segments is read from memory in the
// version bound, and a count(*) answered from the files' row counts and
// files that statistics ruled out are answered by it too.

#include <duckdb.hpp>

#include <memory>

#include "read_tarnel/file_plan.hpp"

namespace tarnel::sql::read_tarnel {

struct TarnelBindData;

class FileTakeUp {
 public:
  // The context and the bind outlive the scan.
  FileTakeUp(duckdb::ClientContext& context, const TarnelBindData& bind, std::shared_ptr<const FilePlanner> planner)
      : context_(&context), bind_(&bind), planner_(std::move(planner)) {}

  // `planned`, ready for its rows to be read: its descriptor held, or
  // another version planned in its place. Throws naming the file.
  PlannedFile operator()(PlannedFile planned) const;

 private:
  // The version `bound`'s path names now, opened as `bound` was; throws
  // naming the file when it disagrees with the plan (`limited`: a limit
  // counted its rows out).
  std::shared_ptr<const OpenedTable> reopened(const OpenedTable& bound, bool limited) const;

  duckdb::ClientContext* context_;
  const TarnelBindData* bind_;
  std::shared_ptr<const FilePlanner> planner_;
};

}  // namespace tarnel::sql::read_tarnel
