#pragma once
// The files a read_tarnel call names: one path, a glob, or a list of either,
// expanded by DuckDB's file system so that every file system DuckDB knows
// serves the names it knows.

#include <duckdb.hpp>

#include <string>
#include <vector>

namespace tarnel::sql::read_tarnel {

// The files of `input` (a VARCHAR or a LIST of VARCHAR), in the order the
// query names them, a local file URL as the path it names (local_path.hpp),
// each glob's files by name; a folder gives the files
// below it whose names end in ".tarnel", as `folder/**/*.tarnel`. Any other
// plain path is kept as it is, so that opening it reports what is wrong
// with it; a glob or folder that matches nothing, an empty list or a NULL
// fails.
std::vector<std::string> expand_file_list(duckdb::ClientContext& context, const duckdb::Value& input);

}  // namespace tarnel::sql::read_tarnel
