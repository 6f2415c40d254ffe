/*
 * Finds the session through DuckDB's system catalog, taking it from the first read_tarnel overload
 * that carries function info, so read_tarnel must be registered before anything asks.
 */
#include "tarnel_function_info.hpp"

#include <duckdb/catalog/catalog.hpp>
#include <duckdb/catalog/catalog_entry/table_function_catalog_entry.hpp>

namespace tarnel::sql {

TarnelSession registered_session(duckdb::ClientContext& context) {
  auto& entry = duckdb::Catalog::GetEntry<duckdb::TableFunctionCatalogEntry>(context, SYSTEM_CATALOG, DEFAULT_SCHEMA,
                                                                            kReadTarnel);
  for (const duckdb::TableFunction& function : entry.functions.functions) {
    // Overloads without info are passed over; the session is returned by value.
    if (function.function_info) return function.function_info->Cast<TarnelFunctionInfo>().session;
  }
  throw duckdb::InternalException("read_tarnel was registered without its session");
}

}  // namespace tarnel::sql
