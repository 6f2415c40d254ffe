#include "query_engine/execute_query.hpp"

#include <duckdb.hpp>
#include <duckdb/common/arrow/arrow_converter.hpp>
#include <duckdb/parser/expression/constant_expression.hpp>
#include <duckdb/parser/expression/function_expression.hpp>
#include <duckdb/parser/tableref/table_function_ref.hpp>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <utility>

#include <tarnel/array/arrow/c_schema.hpp>
#include <tarnel/error/allocation_failure.hpp>
#include <tarnel/io/leftover_temporaries.hpp>
#include <tarnel/sql/offline_database.hpp>
#include <tarnel/sql/register.hpp>
#include <tarnel/utils/utf8.hpp>

#include "os_error_text.hpp"
#include "query_engine/pending_statement.hpp"

namespace tarnel::tui {

QueryResult::QueryResult() = default;
QueryResult::QueryResult(QueryResult&&) noexcept = default;
QueryResult::~QueryResult() = default;

namespace {

std::variant<std::string, std::string> canonical_path(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) {
    return std::variant<std::string, std::string>(std::in_place_index<1>, "Failed to resolve file path '" + path +
                                                                               "': " + os_error_text(errno));
  }
  return std::variant<std::string, std::string>(std::in_place_index<0>, resolved);
}

// The file whose scan the name `data` stands for.
struct DataTable final : duckdb::ReplacementScanData {
  explicit DataTable(std::string path) : path(std::move(path)) {}
  std::string path;
};

// `data` is the table function itself, not a view over it: a view would hide
// the function's virtual column file_row_number.
duckdb::unique_ptr<duckdb::TableRef> scan_of_data(duckdb::ClientContext&, duckdb::ReplacementScanInput& input,
                                                  duckdb::optional_ptr<duckdb::ReplacementScanData> data) {
  if (!duckdb::StringUtil::CIEquals(input.table_name, "data") || !data) return nullptr;
  duckdb::vector<duckdb::unique_ptr<duckdb::ParsedExpression>> path;
  path.push_back(duckdb::make_uniq<duckdb::ConstantExpression>(duckdb::Value(data->Cast<DataTable>().path)));
  auto ref = duckdb::make_uniq<duckdb::TableFunctionRef>();
  ref->function = duckdb::make_uniq<duckdb::FunctionExpression>("read_tarnel", std::move(path));
  ref->alias = "data";
  return ref;
}

constexpr char kInferFailed[] = "Failed to infer schema: ";

// DuckDB adds the "LINE n: ..." context of a parse error a second time on
// the way out of Prepare; a reader needs it once.
std::string without_repeated_context(std::string message) {
  static constexpr std::string_view kContext = "\n\nLINE ";
  const size_t last = message.rfind(kContext);
  if (last == std::string::npos || last == 0) return message;
  const std::string_view head(message.data(), last);
  const std::string_view block(message.data() + last, message.size() - last);
  if (head.ends_with(block)) message.resize(last);
  return message;
}

// DuckDB's error as a reader of this program needs it.
template <class Error>
std::string engine_error_text(const Error& error) {
  return without_repeated_context(sql::duckdb_error_text(error));
}

// Attached for as long as the connection lives.
class AttachedInterrupt {
 public:
  AttachedInterrupt(QueryInterrupt* interrupt, duckdb::ClientContext& context)
      : interrupt_(interrupt), attached_(interrupt == nullptr || interrupt->attach(&context)) {}
  ~AttachedInterrupt() {
    if (interrupt_ && attached_) interrupt_->detach();
  }
  AttachedInterrupt(const AttachedInterrupt&) = delete;
  AttachedInterrupt& operator=(const AttachedInterrupt&) = delete;

  bool interrupted() const { return !attached_ || (interrupt_ && interrupt_->interrupted()); }

 private:
  QueryInterrupt* interrupt_;
  bool attached_;
};

}  // namespace

void QueryInterrupt::interrupt() {
  std::lock_guard lock(mutex_);
  interrupted_ = true;
  if (context_) context_->Interrupt();
}

bool QueryInterrupt::interrupted() const {
  std::lock_guard lock(mutex_);
  return interrupted_;
}

bool QueryInterrupt::attach(duckdb::ClientContext* context) {
  std::lock_guard lock(mutex_);
  if (interrupted_) return false;
  context_ = context;
  return true;
}

void QueryInterrupt::detach() {
  std::lock_guard lock(mutex_);
  context_ = nullptr;
}

std::variant<QueryResult, std::string> execute_sql(const TarnelSession& session, const std::string& file_path,
                                                     const std::string& sql, QueryInterrupt* interrupt) {
  // An error of this statement is cut to a failed allocation of its own,
  // never of one that an earlier statement of the process (the browser's)
  // ran into.
  forget_failed_allocations();
  auto path = canonical_path(file_path);
  if (path.index() == 1) return std::get<1>(path);
  const std::string& resolved = std::get<0>(path);
  if (validate_utf8(resolved).has_value()) return std::string("Resolved path is not valid UTF-8");
  // The file queried may be named as a gone writer's temporary (a killed
  // COPY's whole file, being saved) beside a COPY's target, whether the
  // statement reads it or not.
  const KeptFromCleanUp queried = keep_from_clean_up(resolved);

  QueryTimings timings;
  auto step_start = std::chrono::steady_clock::now();
  // Seconds since the previous step ended.
  auto step = [&step_start] {
    const auto now = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(now - std::exchange(step_start, now)).count();
  };
  try {
    const std::unique_ptr<duckdb::DuckDB> db = sql::open_offline_database(sql::database_settings(session));
    sql::register_tarnel(*db->instance, session);
    duckdb::Connection con(*db);
    const AttachedInterrupt attached(interrupt, *con.context);
    if (attached.interrupted()) return std::string(kQueryInterruptedText);
    timings.setup = step();

    // Binding the scan once here reports a file that is no table before the
    // statement runs; bound directly, not through a relation, which costs
    // DuckDB a statement of its own.
    try {
      sql::check_tarnel_table(*con.context, session, resolved);
    } catch (const std::exception& e) {
      // A file that does not open already says the schema was not inferred;
      // a reader needs that once.
      const duckdb::ErrorData error(e);
      if (error.RawMessage().starts_with(kInferFailed)) return error.RawMessage();
      return kInferFailed + sql::duckdb_error_text(error);
    }
    timings.open = step();
    duckdb::DBConfig::GetConfig(*db->instance)
        .replacement_scans.emplace_back(scan_of_data, duckdb::make_uniq<DataTable>(resolved));

    auto prepared = con.Prepare(sql);
    if (prepared->HasError()) return "SQL error: " + engine_error_text(prepared->GetErrorObject());
    // Materialized: every batch is collected before anything is printed, and
    // a failure on the way leaves no partial result.
    duckdb::vector<duckdb::Value> no_parameters;
    PendingStatement pending(*con.context, prepared->PendingQuery(no_parameters, /*allow_stream_result=*/false));
    if (pending->HasError()) return "Query execution error: " + engine_error_text(pending->GetErrorObject());
    // The engine clears its interrupt flag when a statement begins: one that
    // came before is seen here (and the statement is ended unrun), one that
    // comes later stops the execution.
    if (attached.interrupted()) return std::string(kQueryInterruptedText);
    auto result = pending.execute();
    if (attached.interrupted()) return std::string(kQueryInterruptedText);
    if (result->HasError()) return "Query execution error: " + engine_error_text(result->GetErrorObject());
    if (result->type != duckdb::QueryResultType::MATERIALIZED_RESULT) {
      return std::string("Query execution error: the engine did not collect the result");
    }
    timings.query = step();

    QueryResult out;
    out.rows.reset(static_cast<duckdb::MaterializedQueryResult*>(result.release()));
    ArrowSchema c_schema{};
    duckdb::ArrowConverter::ToArrowSchema(&c_schema, out.rows->types, out.rows->names, out.rows->client_properties);
    auto schema = arrow::import_schema(&c_schema);
    if (!schema.ok()) return "Query execution error: " + schema.error().to_string();
    out.schema = std::move(schema).value();
    out.timings = timings;
    return out;
  } catch (const std::exception& e) {
    return "Query execution error: " + engine_error_text(e);
  }
}

}  // namespace tarnel::tui
