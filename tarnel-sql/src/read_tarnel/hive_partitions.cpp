#include "read_tarnel/hive_partitions.hpp"

#include <duckdb/common/hive_partitioning.hpp>
#include <duckdb/common/multi_file/multi_file_list.hpp>
#include <duckdb/common/multi_file/multi_file_reader.hpp>

#include <map>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include <tarnel/sql/offline_database.hpp>
#include <tarnel/utils/utf8.hpp>

#include "tarnel_function_info.hpp"

namespace tarnel::sql::read_tarnel {
namespace {

constexpr const char* kHiveOptions[] = {"hive_partitioning", "hive_types", "hive_types_autocast"};

duckdb::SimpleMultiFileList file_list(const std::vector<std::string>& paths) {
  duckdb::vector<duckdb::OpenFileInfo> files;
  files.reserve(paths.size());
  for (const std::string& path : paths) files.emplace_back(path);
  return duckdb::SimpleMultiFileList(std::move(files));
}

// The folder of `path` whose name gives `key` and its value: the last one
// named "key=..."; the file's own folder where none is (a key DuckDB
// unescaped).
std::string_view folder_of(std::string_view path, std::string_view key) {
  const size_t file = path.rfind('/');
  if (file == std::string_view::npos) return path;
  for (size_t end = file; end > 0;) {
    const size_t start = path.rfind('/', end - 1);
    const size_t name = start == std::string_view::npos ? 0 : start + 1;
    const std::string_view folder = path.substr(name, end - name);
    if (folder.size() > key.size() && folder.starts_with(key) && folder[key.size()] == '=') return path.substr(0, end);
    if (start == std::string_view::npos) break;
    end = start;
  }
  return path.substr(0, file);
}

// The failure to make a value of `key` of the folder of `path`.
std::string value_failure(std::string_view path, std::string_view key, const duckdb::Exception& failure) {
  return fmt::format("Failed to read the hive partition value of {}: {}", folder_of(path, key),
                     duckdb_error_message(failure));
}

// The first key of `of` that `in` lacks.
std::optional<std::string> key_missing(const std::map<std::string, std::string>& of,
                                       const std::map<std::string, std::string>& in) {
  for (const auto& [key, value] : of) {
    if (!in.contains(key)) return key;
  }
  return std::nullopt;
}

// A column's name is DuckDB's text, which must be UTF-8.
void check_keys_are_text(const std::string& path, const std::map<std::string, std::string>& partitions) {
  for (const auto& [key, value] : partitions) {
    if (validate_utf8(key)) {
      throw duckdb::InvalidInputException(
          fmt::format("Failed to read the hive partition key of {}: a column's name must be UTF-8",
                      folder_of(path, key)));
    }
  }
}

}  // namespace

void declare_hive_options(duckdb::TableFunction& function) {
  function.named_parameters["hive_partitioning"] = duckdb::LogicalType::BOOLEAN;
  function.named_parameters["hive_types"] = duckdb::LogicalType::ANY;
  function.named_parameters["hive_types_autocast"] = duckdb::LogicalType::BOOLEAN;
}

duckdb::MultiFileOptions hive_options(duckdb::ClientContext& context, const duckdb::named_parameter_map_t& parameters) {
  duckdb::MultiFileOptions options;
  const duckdb::unique_ptr<duckdb::MultiFileReader> reader = duckdb::MultiFileReader::CreateDefault(kReadTarnel);
  for (const char* name : kHiveOptions) {
    const auto found = parameters.find(name);
    if (found != parameters.end()) reader->ParseOption(name, found->second, options, context);
  }
  return options;
}

PartitionColumns partition_columns(duckdb::ClientContext& context, duckdb::MultiFileOptions& options,
                                   const std::vector<std::string>& paths) {
  duckdb::SimpleMultiFileList files = file_list(paths);
  try {
    options.AutoDetectHivePartitioning(files, context);
  } catch (const duckdb::Exception& failure) {
    // Types are detected from the values as text: a folder's name that is
    // no UTF-8 leaves none to detect.
    for (const std::string& path : paths) {
      for (const auto& [key, value] : duckdb::HivePartitioning::Parse(path)) {
        if (validate_utf8(value)) throw duckdb::InvalidInputException(value_failure(path, key, failure));
      }
    }
    throw;
  }
  PartitionColumns columns;
  if (!options.hive_partitioning) return columns;
  const std::map<std::string, std::string> first = duckdb::HivePartitioning::Parse(paths.front());
  check_keys_are_text(paths.front(), first);
  for (const auto& [key, value] : first) {
    columns.names.push_back(key);
    columns.types.push_back(options.GetHiveLogicalType(key));
  }
  for (const std::string& path : paths) {
    const std::map<std::string, std::string> partitions = duckdb::HivePartitioning::Parse(path);
    // Every path has the first one's keys, and no other: DuckDB's own line,
    // naming a key (also where the other path has one more).
    check_keys_are_text(path, partitions);
    std::optional<std::string> missing = key_missing(first, partitions);
    if (!missing) missing = key_missing(partitions, first);
    if (missing) {
      throw duckdb::BinderException("Hive partition mismatch between file \"%s\" and \"%s\": key \"%s\" not found",
                                    paths.front(), path, *missing);
    }
    PartitionValues values;
    for (size_t column = 0; column < columns.names.size(); ++column) {
      const auto found = partitions.find(columns.names[column]);
      try {
        values.values.push_back(
            duckdb::HivePartitioning::GetValue(context, found->first, found->second, columns.types[column]));
      } catch (const duckdb::Exception& failure) {
        values.values.emplace_back(columns.types[column]);
        values.failures.resize(columns.names.size());
        values.failures[column] = value_failure(path, found->first, failure);
      }
    }
    columns.values.push_back(std::move(values));
  }
  // Types named for keys the paths do not have: checked once every path is
  // known to have the same keys, which the types found from them name too.
  if (!options.hive_types_schema.empty()) options.VerifyHiveTypesArePartitions(first);
  return columns;
}

std::vector<std::string> paths_partition_filters_leave(duckdb::ClientContext& context,
                                                       const duckdb::MultiFileOptions& options,
                                                       duckdb::LogicalGet& get, const std::vector<std::string>& paths,
                                                       duckdb::vector<duckdb::unique_ptr<duckdb::Expression>>& filters) {
  duckdb::SimpleMultiFileList files = file_list(paths);
  duckdb::MultiFilePushdownInfo info(get);
  const duckdb::unique_ptr<duckdb::MultiFileList> left = files.ComplexFilterPushdown(context, options, info, filters);
  if (!left) return paths;
  std::vector<std::string> kept;
  for (const duckdb::OpenFileInfo& file : left->GetAllFiles()) kept.push_back(file.path);
  return kept;
}

}  // namespace tarnel::sql::read_tarnel
