#include "tarnel/sql/offline_database.hpp"

namespace tarnel::sql {

std::unique_ptr<duckdb::DuckDB> open_offline_database(std::optional<uint64_t> maximum_threads) {
  duckdb::DBConfig config;
  config.options.autoinstall_known_extensions = false;
  config.options.autoload_known_extensions = false;
  if (maximum_threads) config.options.maximum_threads = *maximum_threads;
  return std::make_unique<duckdb::DuckDB>(nullptr, &config);
}

}  // namespace tarnel::sql
