/*
 * Declares the scan's named parameters to DuckDB and turns the values a query gives into options.
 * Both functions spell the parameter names as plain strings, so a name changed in one must change
 * in the other.
 */
#include "read_tarnel/table_options.hpp"

#include <algorithm>
#include <string>

namespace tarnel::sql::read_tarnel {
namespace {

// NULL counts as absent, so the GetValue calls on the result never meet one.
std::optional<duckdb::Value> named(const duckdb::named_parameter_map_t& parameters, const std::string& name) {
  const auto found = parameters.find(name);
  if (found == parameters.end() || found->second.IsNull()) return std::nullopt;
  return found->second;
}

}  // namespace

void declare_table_options(duckdb::TableFunction& function) {
  // DuckDB casts a query's value to the type declared here, which must therefore suit the GetValue
  // that reads it below.
  function.named_parameters["scan_concurrency"] = duckdb::LogicalType::UBIGINT;
  function.named_parameters["footer_initial_read_size_bytes"] = duckdb::LogicalType::UBIGINT;
  function.named_parameters["projection_pushdown"] = duckdb::LogicalType::BOOLEAN;
  function.named_parameters["predicate_pushdown"] = duckdb::LogicalType::BOOLEAN;
  function.named_parameters["union_by_name"] = duckdb::LogicalType::BOOLEAN;
}

TarnelTableOptions table_options(const duckdb::named_parameter_map_t& parameters) {
  TarnelTableOptions options;
  if (auto value = named(parameters, "scan_concurrency")) {
    const auto concurrency = value->GetValue<uint64_t>();
    if (concurrency == 0) throw duckdb::InvalidInputException("scan_concurrency must be at least 1");
    // A larger value is lowered, not refused: 10000 becomes 4096, while 8 stays 8.
    options.scan_concurrency = std::min(concurrency, kMostScanConcurrency);
  }
  if (auto value = named(parameters, "footer_initial_read_size_bytes")) {
    options.footer_initial_read_size_bytes = value->GetValue<uint64_t>();
  }
  if (auto value = named(parameters, "projection_pushdown")) options.projection_pushdown = value->GetValue<bool>();
  if (auto value = named(parameters, "predicate_pushdown")) options.predicate_pushdown = value->GetValue<bool>();
  if (auto value = named(parameters, "union_by_name")) options.union_by_name = value->GetValue<bool>();
  return options;
}

}  // namespace tarnel::sql::read_tarnel
