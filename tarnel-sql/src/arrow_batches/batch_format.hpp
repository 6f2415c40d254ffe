#pragma once
// How the engine's rows of one schema become the Arrow record batches a
// Tarnel file is written from: by `COPY … TO` a Tarnel file, and by `tn
// convert` from DuckDB's reading of a Parquet file. Each column goes in its
// stored type (stored_types.hpp), cast first where that is not the engine's.

#include <duckdb.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarnel/array/arrow/schema.hpp>
#include <tarnel/error/result.hpp>

#include "arrow_batches/stored_types.hpp"

namespace tarnel::sql {

struct BatchFormat {
  duckdb::vector<duckdb::LogicalType> types;         // of the engine's chunks
  duckdb::vector<duckdb::LogicalType> stored_types;  // of the batches' columns
  std::vector<std::optional<StoredCast>> casts;      // of each column whose two types differ
  duckdb::ClientProperties properties;               // of DuckDB's Arrow export of the batches
  arrow::Schema schema;                              // of the batches
  std::vector<bool> string_views;                    // of each column: whether its strings go as views

  // The format of columns `names` of `types`, exported with `properties`
  // (their context's); fails naming the first column (its part, when
  // nested) that no Tarnel type holds, and `source`, the file they come
  // from, when given.
  static TarnelResult<std::shared_ptr<const BatchFormat>> make(const duckdb::vector<duckdb::LogicalType>& types,
                                                               const duckdb::vector<std::string>& names,
                                                               duckdb::ClientProperties properties,
                                                               std::string_view source = {});
};

}  // namespace tarnel::sql
