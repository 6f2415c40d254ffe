#pragma once
// Columns read off the files' paths (dir/b=1/c=x/part.tarnel gives b and c),
// as DuckDB's Parquet reader reads them, through DuckDB's own hive
// partitioning: detected from the paths unless `hive_partitioning` says,
// typed by `hive_types` or, with `hive_types_autocast`, by the values the
// paths hold; they follow the files' columns in key order, and one a file
// also has takes its place with the path's value. Filters on them rule
// whole files out before any of the file's rows are read.

#include <duckdb.hpp>
#include <duckdb/common/multi_file/multi_file_options.hpp>
#include <duckdb/planner/operator/logical_get.hpp>

#include <string>
#include <vector>

#include "read_tarnel/opened_table.hpp"

namespace tarnel::sql::read_tarnel {

// Declares `hive_partitioning`, `hive_types` and `hive_types_autocast`.
void declare_hive_options(duckdb::TableFunction& function);

// The options a query named, checked as DuckDB checks them.
duckdb::MultiFileOptions hive_options(duckdb::ClientContext& context, const duckdb::named_parameter_map_t& parameters);

struct PartitionColumns {
  std::vector<std::string> names;
  std::vector<duckdb::LogicalType> types;
  std::vector<PartitionValues> values;  // by file
};

// The partition columns of `paths` under `options` (which detection
// settles); none when hive partitioning is off. Paths whose keys differ
// from the first path's fail; a value that does not cast to its column's
// type fails only the statements that read it (PartitionValues).
PartitionColumns partition_columns(duckdb::ClientContext& context, duckdb::MultiFileOptions& options,
                                   const std::vector<std::string>& paths);

// The paths of `paths` that `filters` (DuckDB's conjuncts over `get`)
// leave. The conjuncts that name partition columns only are taken
// out of `filters`: each file left passes them.
std::vector<std::string> paths_partition_filters_leave(duckdb::ClientContext& context,
                                                       const duckdb::MultiFileOptions& options,
                                                       duckdb::LogicalGet& get, const std::vector<std::string>& paths,
                                                       duckdb::vector<duckdb::unique_ptr<duckdb::Expression>>& filters);

}  // namespace tarnel::sql::read_tarnel
