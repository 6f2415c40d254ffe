#include "arrow_batches/batch_format.hpp"

#include <duckdb/common/arrow/arrow_converter.hpp>

#include <algorithm>

#include <fmt/format.h>

#include <tarnel/array/arrow/c_schema.hpp>
#include <tarnel/utils/escape.hpp>

#include "tarnel/sql/offline_database.hpp"

namespace tarnel::sql {
namespace {

// Strings and blobs as Arrow views: DuckDB's own strings are views already,
// so short values need no copy of their bytes, and the batches arrive in the
// canonical string form the write path would otherwise rebuild them into.
// DuckDB exports views only for an Arrow format version that has them; below
// it, it quietly falls back to offsets. Lists as offsets, and no DuckDB type
// as DuckDB's own Arrow extension, whatever the session set: the stored
// types are those forms, and AppenderRoom makes room for them.
duckdb::ClientProperties arrow_properties(duckdb::ClientProperties properties) {
  properties.produce_arrow_string_view = true;
  properties.arrow_output_version = std::max(properties.arrow_output_version, duckdb::ArrowFormatVersion::V1_4);
  properties.arrow_use_list_view = false;
  properties.arrow_lossless_conversion = false;
  return properties;
}

}  // namespace

TarnelResult<std::shared_ptr<const BatchFormat>> BatchFormat::make(const duckdb::vector<duckdb::LogicalType>& types,
                                                                   const duckdb::vector<std::string>& names,
                                                                   duckdb::ClientProperties properties,
                                                                   std::string_view source) {
  auto format = std::make_shared<BatchFormat>();
  format->types = types;
  for (size_t i = 0; i < types.size(); ++i) {
    UnstoredPart unstored;
    std::optional<duckdb::LogicalType> stored = stored_type(types[i], &unstored);
    if (!stored) {
      const std::string column = (i < names.size() ? names[i] : std::string()) + unstored.path;
      // The path as given, as every other line that names a file read shows it.
      const std::string of = source.empty() ? "" : fmt::format(" of {}", source);
      return TarnelError::other(fmt::format("Column \"{}\"{} is of type {}, which no Tarnel type holds",
                                            DisplayEscaped{column}, of, unstored.type.ToString()));
    }
    if (*stored != types[i]) {
      format->casts.emplace_back(std::in_place, types[i], *stored);
    } else {
      format->casts.emplace_back();
    }
    format->stored_types.push_back(std::move(*stored));
  }
  format->properties = arrow_properties(std::move(properties));
  ArrowSchema c_schema{};
  TN_TRY(catch_duckdb([&] {
    duckdb::ArrowConverter::ToArrowSchema(&c_schema, format->stored_types, names, format->properties);
  }));
  TN_ASSIGN_OR_RETURN(format->schema, arrow::import_schema(&c_schema));
  for (const arrow::Field& field : format->schema.fields()) {
    format->string_views.push_back(field.data_type().id() == arrow::TypeId::Utf8View);
  }
  // The schema needed the context (for DuckDB's registered Arrow types); the
  // batches, made on other threads and perhaps after it, need none.
  format->properties.client_context = nullptr;
  return std::shared_ptr<const BatchFormat>(std::move(format));
}

}  // namespace tarnel::sql
