#include "local_path.hpp"

#include <duckdb.hpp>
#include <duckdb/common/local_file_system.hpp>

namespace tarnel::sql {

std::string local_path(const std::string& path) { return duckdb::LocalFileSystem::NormalizeLocalPath(path); }

std::string named_local_path(const std::string& path) {
  std::string local = local_path(path);
  // What DuckDB's local file system leaves a URL, it takes for a relative path.
  if (local.starts_with("file://")) {
    throw duckdb::IOException("Cannot open file \"%s\": the host of a file URL can only be empty or localhost", path);
  }
  return local;
}

std::string home_expanded(duckdb::ClientContext& context, const std::string& path) {
  if (path != "~" && !path.starts_with("~/")) return path;
  return duckdb::FileSystem::GetFileSystem(context).ExpandPath(path);
}

}  // namespace tarnel::sql
