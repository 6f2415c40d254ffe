#pragma once
// DuckDB's local file system takes a file URL as the path it names:
// `file:///abs/x` and `file://localhost/abs/x` (and `file:/abs/x`) are
// `/abs/x`. The roads of our own that reach a local file (the local writer,
// the pool of descriptors, the checks of what a COPY reads and of leftovers,
// the folders a COPY makes and removes) take plain paths: a path that a
// statement names, or that DuckDB hands over, is made one first, so that a
// URL behaves as the path it names. A URL of any other host names no local
// file, and no other file system of DuckDB's takes it.

#include <string>

namespace duckdb {
class ClientContext;
}  // namespace duckdb

namespace tarnel::sql {

// The path a local file URL names; any other path as it is.
std::string local_path(const std::string& path);

// The same for a path a statement names: a file URL of another host fails
// with DuckDB's IOException, one line naming it.
std::string named_local_path(const std::string& path);

// `path` from the home folder where it is `~` or begins with `~/`, as
// DuckDB's readers take it (its setting home_directory, else HOME); any
// other as it is: `~user/x` is that relative path, never another user's
// home folder (DuckDB's readers find it so, then open the home folder's
// path with `user/x` stuck on).
std::string home_expanded(duckdb::ClientContext& context, const std::string& path);

}  // namespace tarnel::sql
