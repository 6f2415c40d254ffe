// tn query FILE -s SQL: the result as one JSON document.
#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

#include <duckdb.hpp>

#include <tarnel/array/serde/row_fetch_stats.hpp>

#include <tarnel/sql/offline_database.hpp>

#include "query/query_output.hpp"
#include "query_engine/execute_query.hpp"
#include "tarnel/tui/commands.hpp"
#include "terminal_output.hpp"
#include "tarnel/utils/utf8.hpp"

namespace tarnel::tui {

namespace {

// The result as one JSON document. Each of DuckDB's chunks is one batch of
// the result; the fields are those of the first batch, so a result without
// batches lists none.
nlohmann::ordered_json result_document(QueryResult& result) {
  nlohmann::ordered_json schema_fields = nlohmann::ordered_json::array();
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  const ReleasedJson released_fields(schema_fields), released_rows(rows);
  while (auto chunk = result.rows->Fetch()) {
    if (chunk->size() == 0) break;
    if (rows.empty()) schema_fields = describe_schema_fields(result.schema);
    append_batch_rows(*chunk, result.schema, rows);
  }
  nlohmann::ordered_json document;
  document["schema"]["fields"] = std::move(schema_fields);
  document["total_rows"] = rows.size();
  document["rows"] = std::move(rows);
  return document;
}

}  // namespace

CommandResult exec_query(const TarnelSession& session, const QueryArgs& args) {
  if (validate_utf8(args.file).has_value()) return ErrorReport(TarnelError::other("Path is not valid UTF-8"));
  auto outcome = execute_sql(session, args.file, args.sql);
  if (auto* message = std::get_if<std::string>(&outcome)) return ErrorReport(TarnelError::other(*message));
  QueryResult& result = std::get<QueryResult>(outcome);
  const auto output_start = std::chrono::steady_clock::now();

  // Every value is copied out of the engine's collection of the result, and
  // again into its text: a large one (a string_agg of millions of rows) can
  // run out of memory on the way as the statement could have.
  std::string text;
  try {
    nlohmann::ordered_json document = result_document(result);
    const ReleasedJson released(document);
    try {
      text = json_document_text(document);
    } catch (const nlohmann::ordered_json::exception& e) {
      return ErrorReport(TarnelError::other(std::string("Failed to serialize JSON: ") + e.what()));
    }
  } catch (const std::exception& e) {
    return ErrorReport(TarnelError::other("Query execution error: " + sql::duckdb_error_text(e)));
  }
  if (auto written = write_standard_output(text); !written.ok()) return ErrorReport(written.error());
  if (args.timer) {
    const QueryTimings& t = result.timings;
    const double output = std::chrono::duration<double>(std::chrono::steady_clock::now() - output_start).count();
    std::fprintf(stderr, "Run Time (s): set-up %.4f open %.4f query %.4f output %.4f total %.4f\n", t.setup, t.open,
                 t.query, output, t.setup + t.open + t.query + output);
    // Reads of rows fetched by parts, when any were.
    const RowFetchStats stats = *session.get_or_insert_default<RowFetchStats>();
    if (stats.counts().reads > 0) std::fprintf(stderr, "Row fetch: %s\n", stats.summary().c_str());
  }
  return std::monostate{};
}

}  // namespace tarnel::tui
