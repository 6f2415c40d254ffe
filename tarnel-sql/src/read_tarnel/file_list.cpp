#include "read_tarnel/file_list.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "local_path.hpp"
#include "persistent/tmp_file_claim.hpp"

namespace tarnel::sql::read_tarnel {
namespace {

// The empty `tmp_<name>` that a COPY onto `<name>` holds while it runs, or
// that one killed left: no file of the folder's, whatever a glob matches.
bool is_copy_placeholder(const std::string& path) {
  if (!TmpFileClaim::names_tmp_file(path)) return false;
  struct stat there {};
  return ::lstat(path.c_str(), &there) != 0 || (S_ISREG(there.st_mode) && there.st_size == 0);
}

void expand_one(duckdb::ClientContext& context, const duckdb::Value& name, std::vector<std::string>& files) {
  if (name.IsNull()) throw duckdb::InvalidInputException("read_tarnel: a file name is NULL");
  auto& fs = duckdb::FileSystem::GetFileSystem(context);
  // From the home folder in each path of a list and the name of a table
  // alike; a glob's DuckDB expands anyway.
  const std::string text = named_local_path(home_expanded(context, name.GetValue<std::string>()));
  const bool glob = duckdb::FileSystem::HasGlob(text);
  // A folder stands for the Tarnel files below it, as DuckDB's readers read one.
  if (!glob && !fs.DirectoryExists(text)) {
    files.push_back(text);
    return;
  }
  const duckdb::FileGlobInput input = glob ? duckdb::FileGlobInput(duckdb::FileGlobOptions::DISALLOW_EMPTY)
                                           : duckdb::FileGlobInput(duckdb::FileGlobOptions::FALLBACK_GLOB, "tarnel");
  std::vector<std::string> matches;
  for (const duckdb::OpenFileInfo& file : fs.GlobFiles(text, context, input)) {
    if (!is_copy_placeholder(file.path)) matches.push_back(file.path);
  }
  if (matches.empty()) throw duckdb::IOException("No files found that match the pattern \"%s\"", text);
  // A file system lists a directory in its own order; DuckDB's Parquet
  // reader scans a glob's files by name.
  std::sort(matches.begin(), matches.end());
  files.insert(files.end(), matches.begin(), matches.end());
}

}  // namespace

std::vector<std::string> expand_file_list(duckdb::ClientContext& context, const duckdb::Value& input) {
  std::vector<std::string> files;
  if (input.IsNull()) throw duckdb::InvalidInputException("read_tarnel: the file name is NULL");
  if (input.type().id() == duckdb::LogicalTypeId::LIST) {
    for (const duckdb::Value& name : duckdb::ListValue::GetChildren(input)) expand_one(context, name, files);
    if (files.empty()) throw duckdb::InvalidInputException("read_tarnel needs at least one file");
    return files;
  }
  expand_one(context, input, files);
  return files;
}

}  // namespace tarnel::sql::read_tarnel
