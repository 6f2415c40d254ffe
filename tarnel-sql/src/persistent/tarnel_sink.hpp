#pragma once
// `COPY … TO 'x.tarnel' (FORMAT tarnel)`: DuckDB's copy function that writes
// the rows of a query as one Tarnel file, in the query's order, with the
// write strategy `tn convert` uses.
//
// The file is written beside the target under a temporary name and renamed
// onto it only once every row is written; a COPY that fails or is cancelled
// leaves nothing behind, and any earlier file at the target stays intact.
// A path that a file system registered in DuckDB serves is written through
// it (output_file.hpp).
// DuckDB's threads hand over batches of rows and block on the runtime; the
// file writer runs there as one task. A COPY to one file of scanned tables
// and files is read by all of DuckDB's threads (ordered_copy.hpp).

#include <duckdb.hpp>
#include <duckdb/execution/operator/persistent/physical_copy_to_file.hpp>
#include <duckdb/function/copy_function.hpp>

#include <memory>

#include "persistent/file_write.hpp"

namespace duckdb {
class ExtensionLoader;
}

namespace tarnel::sql {

// Registers the copy function "tarnel", which writes with the session
// registered for read_tarnel, and the file system that sees the folders its
// COPYs make (copy_folder_file_system.hpp).
void register_tarnel_copy(duckdb::ExtensionLoader& loader);

bool is_tarnel_copy(const duckdb::CopyFunction& function);

// For a file that function opened (its global function data), to a caller
// that sinks its rows from many threads and makes them into arrays there
// (ordered_copy.hpp): how the file takes rows, and the arrays, taken in turn
// in the query's order.
std::shared_ptr<const RowFormat> row_format_of(duckdb::GlobalFunctionData& file);
void append_rows(duckdb::GlobalFunctionData& file, ArrayRef rows);

// Where `copy` is a COPY … PARTITION_BY of this function whose partition's
// files, closed and opened again by DuckDB, continue one file: from now on
// no bound closes a file it keeps so before its last close, and true. The
// files are then the same whichever order DuckDB closes them in, at the
// cost of holding every partition's rows until they are compressed.
bool keep_every_closed_file(duckdb::PhysicalCopyToFile& copy);

// Whether the COPY of the function's `bind` data, in the query running on
// `context`, wrote a file at `path`, one of those DuckDB opened.
bool copy_wrote(duckdb::ClientContext& context, const duckdb::FunctionData& bind, const std::string& path);

}  // namespace tarnel::sql
