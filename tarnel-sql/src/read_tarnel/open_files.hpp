#pragma once
// Opening the files of a bind, many at once: each file's footer (cached for
// the binds after it), its root reader and its columns as DuckDB is shown
// them. A failure names the file.

#include <duckdb.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tarnel/array/arrow/c_schema.hpp>
#include <tarnel/file/open/tarnel_file.hpp>
#include <tarnel/io/file_pool.hpp>
#include <tarnel/layout/layout.hpp>
#include <tarnel/session/session.hpp>

#include "read_tarnel/opened_table.hpp"

namespace tarnel::sql::read_tarnel {

// Opens of a file that changed while it was opened: each reads what its
// path names by then.
inline constexpr int kOpensOfAChangedFile = 3;

// A file opened for a bind, with its columns as DuckDB is shown them.
struct OpenedFile {
  std::string path;
  TarnelFile file;
  LayoutReaderRef reader;
  DType named;  // the file's type, its names as DuckDB gives them (column_names.hpp)
  DType visible;  // `named`'s, as DuckDB is shown it
  arrow::Schema schema;
  std::shared_ptr<const void> in_use;
  PooledFileRef local_file;  // of a local file
};

// Every file of `paths`, in that order. The first failure in path order is
// reported: `step` (what the files are opened for, if anything), then
// "Failed to open Tarnel file <path>: " and the failure.
std::vector<OpenedFile> open_files(duckdb::ClientContext& context, const TarnelSession& session,
                                   const std::vector<std::string>& paths, uint64_t initial_read_size,
                                   const std::string& step);

// One file of a table like `table`, with this file's own type and rows, at
// `file_index` in the scan's list, spelling the table's names as `spelling`
// says.
std::shared_ptr<const OpenedTable> table_file(const OpenedTable& table, OpenedFile& file,
                                              PartitionValues partition_values, uint64_t file_index,
                                              FileSpelling spelling);

// Whether a file of the columns of `has` reads as one of those of `want`, a
// table's type with its names as DuckDB shows them (duckdb_named): it has
// each of them, of the same type (one `want` holds nullable may have no
// nulls in it), and no other; names, of columns and members, may differ in
// case (column_names.hpp). How it spells them, when it does.
std::optional<FileSpelling> spelling_of_columns(const DType& want, const DType& has);

}  // namespace tarnel::sql::read_tarnel
