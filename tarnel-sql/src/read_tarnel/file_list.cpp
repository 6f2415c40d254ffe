#include "read_tarnel/file_list.hpp"

#include <algorithm>

namespace tarnel::sql::read_tarnel {
namespace {

void expand_one(duckdb::ClientContext& context, const duckdb::Value& name, std::vector<std::string>& files) {
  if (name.IsNull()) throw duckdb::InvalidInputException("read_tarnel: a file name is NULL");
  const auto text = name.GetValue<std::string>();
  auto& fs = duckdb::FileSystem::GetFileSystem(context);
  const bool glob = duckdb::FileSystem::HasGlob(text);
  // A folder stands for the Tarnel files below it, as DuckDB's readers read one.
  if (!glob && !fs.DirectoryExists(text)) {
    files.push_back(text);
    return;
  }
  const duckdb::FileGlobInput input = glob ? duckdb::FileGlobInput(duckdb::FileGlobOptions::DISALLOW_EMPTY)
                                           : duckdb::FileGlobInput(duckdb::FileGlobOptions::FALLBACK_GLOB, "tarnel");
  std::vector<std::string> matches;
  for (const duckdb::OpenFileInfo& file : fs.GlobFiles(text, context, input)) matches.push_back(file.path);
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
