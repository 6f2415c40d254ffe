#include "read_tarnel/take_up.hpp"

#include <mutex>
#include <string>

#include <fmt/format.h>

#include "read_tarnel/bind.hpp"
#include "read_tarnel/column_names.hpp"
#include "read_tarnel/file_statistics.hpp"
#include "read_tarnel/open_files.hpp"
#include "read_tarnel/throw_error.hpp"

namespace tarnel::sql::read_tarnel {
namespace {

// The file at `path` changed while the statement read it, in a way no
// version of it can be read whole: `why`.
[[noreturn]] void throw_changed(const std::string& path, const std::string& why) {
  throw duckdb::IOException(failed_to_read(path) + file_changed(path, ", and " + why).to_string());
}

}  // namespace

PlannedFile FileTakeUp::operator()(PlannedFile planned) const {
  // A count(*) reads nothing of the file: its rows are the footer's. One
  // whose open read it all is read from memory, whatever its path names now,
  // a fetch of a few rows by byte ranges too (persistent/segments_in_memory.hpp).
  // Another file system's file is read from the handle the bind opened.
  if (planned.rows_only || planned.file->segments_in_memory || !planned.file->local_file ||
      !planned.file->read_version) {
    return planned;
  }
  ReadVersion& version = *planned.file->read_version;
  const std::lock_guard lock(version.mutex);
  if (version.instead) {
    const bool limited = planned.limited;
    planned = planner_->plan(version.instead, std::move(planned.rows));
    planned.limited = limited;
    // A version read whole at its open is read from memory, as the one
    // bound would be: what its path names now is no matter.
    if (planned.file->segments_in_memory) return planned;
  }
  const std::string& path = planned.file->path;
  TarnelResult<FileHold> hold = FileHold::of(planned.file->local_file);
  if (hold.ok()) {
    version.read = true;
    planned.hold = std::move(hold).value();
    return planned;
  }
  if (!is_file_changed(hold.error())) throw duckdb::IOException(failed_to_read(path) + hold.error().to_string());
  if (version.read) throw_changed(path, "a scan of the statement read the version before");
  // The version opened may be closed again before it is held: while other
  // scans hold their shares of the pool's descriptors, the next open closes
  // it. When its path names another version by then, that one is opened.
  for (int open = 1;; ++open) {
    std::shared_ptr<const OpenedTable> fresh = reopened(*planned.file, planned.limited);
    PlannedFile replanned = planner_->plan(fresh, planned.rows);
    replanned.limited = planned.limited;
    if (fresh->local_file && !fresh->segments_in_memory) {
      TarnelResult<FileHold> held = FileHold::of(fresh->local_file);
      if (!held.ok() && is_file_changed(held.error()) && open < kOpensOfAChangedFile) continue;
      replanned.hold = or_throw(std::move(held), failed_to_read(path));
    }
    version.instead = std::move(fresh);
    version.read = true;
    return replanned;
  }
}

std::shared_ptr<const OpenedTable> FileTakeUp::reopened(const OpenedTable& bound, bool limited) const {
  const std::string& path = bound.path;
  std::vector<OpenedFile> opened =
      open_files(*context_, bound.session, {path}, bind_->footer_initial_read_size, "");
  OpenedFile& file = opened.front();
  const DType& dtype = file.file.dtype();
  if (!spelling_of_columns(duckdb_named(bound.dtype), dtype)) {
    throw_changed(path, fmt::format("its columns {} are not those it was planned with, {}", dtype.to_string(),
                                    bound.dtype.to_string()));
  }
  const uint64_t rows = file.file.row_count();
  if (rows > bound.rows || (limited && rows != bound.rows)) {
    throw_changed(path, fmt::format("it has {} rows where it was planned with {}", rows, bound.rows));
  }
  OpenedTable fresh = bound;
  fresh.reader = std::move(file.reader);
  fresh.dtype = dtype;
  fresh.spelling = FileSpelling::of(duckdb_named(bind_->table->dtype), dtype);
  fresh.rows = rows;
  if (fresh.statistics) fresh.statistics = file.file.footer().statistics;
  if (fresh.file) fresh.file = file.file;
  fresh.in_use = std::move(file.in_use);
  fresh.local_file = std::move(file.local_file);
  fresh.segments_in_memory = file.file.segments_in_memory();
  // Reached only through the bound version's, which holds it.
  fresh.read_version = nullptr;
  const OpenedTable& table = *bind_->table;
  const StructFields& columns = table.dtype.as_struct_fields();
  for (duckdb::column_t column = 0; column < columns.size() && column < table.types.size(); ++column) {
    const duckdb::unique_ptr<duckdb::BaseStatistics> shown = statistics(*context_, bind_, column);
    if (!shown) continue;
    const FieldName name = table_column_name(table, column);
    const duckdb::unique_ptr<duckdb::BaseStatistics> own = file_column_statistics(fresh, name, table.types[column]);
    if (!own || !statistics_within(*own, *shown)) {
      throw_changed(path, fmt::format("its values of column {} lie outside the statistics it was planned with",
                                      name.str()));
    }
  }
  return std::make_shared<const OpenedTable>(std::move(fresh));
}

}  // namespace tarnel::sql::read_tarnel
