#include "read_tarnel/hive_partitions.hpp"

#include <duckdb/common/hive_partitioning.hpp>
#include <duckdb/common/multi_file/multi_file_list.hpp>
#include <duckdb/common/multi_file/multi_file_reader.hpp>

#include <map>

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

// The keys of `partitions` as one text, for messages.
std::string keys_of(const std::map<std::string, std::string>& partitions) {
  std::string keys;
  for (const auto& [key, value] : partitions) keys += (keys.empty() ? "" : ", ") + key;
  return keys;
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
  options.AutoDetectHivePartitioning(files, context);
  PartitionColumns columns;
  if (!options.hive_partitioning) return columns;
  const std::map<std::string, std::string> first = duckdb::HivePartitioning::Parse(paths.front());
  if (!options.hive_types_schema.empty()) options.VerifyHiveTypesArePartitions(first);
  for (const auto& [key, value] : first) {
    columns.names.push_back(key);
    columns.types.push_back(options.GetHiveLogicalType(key));
  }
  for (const std::string& path : paths) {
    const std::map<std::string, std::string> partitions = duckdb::HivePartitioning::Parse(path);
    std::vector<duckdb::Value> values;
    for (size_t column = 0; column < columns.names.size(); ++column) {
      const auto found = partitions.find(columns.names[column]);
      if (found == partitions.end() || partitions.size() != first.size()) {
        throw duckdb::BinderException("Hive partition mismatch between file \"%s\" (keys %s) and \"%s\" (keys %s)",
                                      paths.front(), keys_of(first), path, keys_of(partitions));
      }
      values.push_back(duckdb::HivePartitioning::GetValue(context, found->first, found->second, columns.types[column]));
    }
    columns.values.push_back(std::move(values));
  }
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
