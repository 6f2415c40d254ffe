#pragma once
// The Query tab's state: one line of SQL, split into a base query, an ORDER
// BY clause and a page size; the page on screen; the query in flight.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "browse/widgets/selection.hpp"
#include "query_engine/execute_query.hpp"
#include "tarnel/session/session.hpp"

namespace tarnel::tui::browse {

enum class QueryFocus : uint8_t { Input = 0, Results = 1 };
enum class SortDirection : uint8_t { None = 0, Asc = 1, Desc = 2 };

struct QueryResults {
  std::vector<std::string> column_names;
  // Display text of every cell, row by row, in the engine's order.
  std::vector<std::vector<std::string>> rows;
  uint64_t row_count = 0;
  size_t batch_count = 0;
};

struct QueryOutcome {
  std::variant<QueryResults, std::string> result;
  std::optional<std::variant<uint64_t, std::string>> count;
};

// One query on a thread of its own, which hands its outcome over once;
// `wake_fd` turns readable when it does. Dropping the last handle interrupts
// the query and waits for the thread.
class QueryTask;

struct QueryState {
  SelectionState table;
  std::optional<size_t> sort_column;
  std::optional<uint64_t> total_rows;
  // The query in flight, until its outcome is taken.
  std::shared_ptr<QueryTask> pending;
  // Queries interrupted and not yet finished; their outcomes are dropped.
  std::vector<std::shared_ptr<QueryTask>> abandoned;
  std::string sql_input = "SELECT * FROM data LIMIT 20";
  std::string base_query = "SELECT * FROM data";
  std::optional<QueryResults> results;
  std::optional<std::string> error;
  std::optional<std::string> order_by;
  uint64_t cursor = 27;
  uint64_t selected_column = 0;
  uint64_t page = 0;
  uint64_t page_size = 20;
  QueryFocus focus = QueryFocus::Input;
  bool running = false;
  // A key asked to run the SQL; `start_pending_query` starts it.
  bool execute_requested = false;
  bool count_needed = false;
  SortDirection sort_direction = SortDirection::None;

  void insert_char(char32_t c);
  void execute();
  void run_page();
  void next_page();
  void previous_page();
  void toggle_sort(size_t column);
  uint64_t total_pages() const;
  // Starts the query a key asked for on a thread of its own; an earlier one still
  // running is abandoned.
  void start_pending_query(const TarnelSession& session, const std::string& file_path);
  void apply_outcome(QueryOutcome outcome);
  // The outcome of the query in flight, when it has arrived.
  std::optional<QueryOutcome> take_outcome();
  // Readable once the query in flight has finished; -1 without one.
  int wake_fd() const;
};

// What the background task does: the count when asked, then the page.
QueryOutcome run_query(const TarnelSession& session, const std::string& file_path, const std::string& base_query,
                       const std::string& sql, bool count_needed, QueryInterrupt* interrupt = nullptr);

}  // namespace tarnel::tui::browse
