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
// file writer runs there as one task.

#include <duckdb.hpp>

namespace duckdb {
class ExtensionLoader;
}

namespace tarnel::sql {

// Registers the copy function "tarnel", which writes with the session
// registered for read_tarnel, and the file system that sees the folders its
// COPYs make (copy_folder_file_system.hpp).
void register_tarnel_copy(duckdb::ExtensionLoader& loader);

}  // namespace tarnel::sql
