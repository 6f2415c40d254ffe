// tn query FILE -s SQL: the result as one JSON document.
#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>

#include <duckdb.hpp>

#include <tarnel/array/serde/row_fetch_stats.hpp>

#include <tarnel/sql/offline_database.hpp>

#include "query/json_stream.hpp"
#include "query/result_document.hpp"
#include "query_engine/execute_query.hpp"
#include "tarnel/tui/commands.hpp"
#include "terminal_output.hpp"
#include "tarnel/utils/utf8.hpp"

namespace tarnel::tui {

CommandResult exec_query(const TarnelSession& session, const QueryArgs& args) {
  if (validate_utf8(args.file).has_value()) return ErrorReport(TarnelError::other("Path is not valid UTF-8"));
  // The document's buffer is made before the statement runs: a COPY that
  // has put its file in place must not then fail for want of it.
  JsonStream out(write_standard_output);
  auto outcome = execute_sql(session, args.file, args.sql);
  if (auto* message = std::get_if<std::string>(&outcome)) return ErrorReport(TarnelError::other(*message));
  QueryResult& result = std::get<QueryResult>(outcome);
  const auto output_start = std::chrono::steady_clock::now();

  // The document goes out as it is written, read from the engine's
  // collection of the result: only a write that fails, or memory that runs
  // out on the way (a value of a large list made into JSON), leaves it cut.
  TarnelResult<void> written;
  try {
    write_result_document(*result.rows, result.schema, out);
    written = out.finish();
  } catch (const nlohmann::ordered_json::exception& e) {
    return ErrorReport(TarnelError::other(std::string("Failed to serialize JSON: ") + e.what()));
  } catch (const std::exception& e) {
    return ErrorReport(TarnelError::other("Query execution error: " + sql::duckdb_error_text(e)));
  }
  if (!written.ok()) return ErrorReport(written.error());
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
