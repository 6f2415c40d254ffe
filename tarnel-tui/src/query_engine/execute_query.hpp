#pragma once
// One SQL statement over one Tarnel file, registered as the table `data` of a
// fresh embedded DuckDB: the whole result, or a one-line error text whose
// prefix names the step that failed.

#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <tarnel/array/arrow/schema.hpp>
#include <tarnel/session/session.hpp>

namespace duckdb {
class ClientContext;
class MaterializedQueryResult;
}

namespace tarnel::tui {

// Seconds each step of `execute_sql` took.
struct QueryTimings {
  double setup = 0;  // the embedded DuckDB, with the table function registered
  double open = 0;   // the file opened and its columns bound, once before the query
  double query = 0;  // preparing and running the statement, every row collected
};

struct QueryResult {
  // The result columns as Arrow fields (DuckDB's Arrow mapping of its types).
  arrow::Schema schema;
  std::unique_ptr<duckdb::MaterializedQueryResult> rows;
  QueryTimings timings;

  QueryResult();
  QueryResult(QueryResult&&) noexcept;
  ~QueryResult();
};

// Lets another thread stop the statement that `execute_sql` runs: the
// engine is told to interrupt it, and a statement not yet started never starts.
class QueryInterrupt {
 public:
  void interrupt();
  bool interrupted() const;

  // The engine context of the statement being run; false (and nothing
  // attached) when the interrupt came first.
  bool attach(duckdb::ClientContext* context);
  void detach();

 private:
  mutable std::mutex mutex_;
  duckdb::ClientContext* context_ = nullptr;
  bool interrupted_ = false;
};

// The error text of a statement stopped through its `QueryInterrupt`.
inline constexpr const char* kQueryInterruptedText = "Query interrupted";

std::variant<QueryResult, std::string> execute_sql(const TarnelSession& session, const std::string& file_path,
                                                     const std::string& sql, QueryInterrupt* interrupt = nullptr);

}  // namespace tarnel::tui
