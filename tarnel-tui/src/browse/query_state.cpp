/*
 * Runs SQL over the file one page at a time on a background thread and hands each outcome to the
 * browser through a pipe. execute() splits the typed line into base query, order and page size;
 * run_page() writes the page's full SQL back into the line and marks it as wanted.
 * start_pending_query() then starts a QueryTask, whose thread calls run_query() and leaves the
 * outcome in a QueryHandOver guarded by a mutex. The browser waits on wake_fd(), collects with
 * take_outcome() and passes the result to apply_outcome(), so the thread does not touch QueryState
 * itself.
 */
#include "browse/query_state.hpp"

#include "browse/term/cell_buffer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <mutex>
#include <thread>
#include <utility>

#include <duckdb.hpp>
#include <fmt/format.h>

#include "query/query_output.hpp"
#include "query_engine/execute_query.hpp"

namespace tarnel::tui::browse {

// What the thread and the browser share: the outcome, the pipe that
// announces it, the interrupt.
struct QueryHandOver {
  QueryHandOver() {
    if (pipe(fds) == 0) {
      for (int fd : fds) fcntl(fd, F_SETFD, FD_CLOEXEC);
    } else {
      fds[0] = fds[1] = -1;
    }
  }
  ~QueryHandOver() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
  QueryHandOver(const QueryHandOver&) = delete;
  QueryHandOver& operator=(const QueryHandOver&) = delete;

  // The outcome is stored before the byte is written, so a reader woken by the pipe finds it in
  // place. The write sits outside the lock, which take() needs.
  void send(QueryOutcome sent) {
    {
      std::lock_guard lock(mutex);
      outcome = std::move(sent);
      finished = true;
    }
    const char byte = 1;
    if (fds[1] >= 0) {
      ssize_t unused = write(fds[1], &byte, 1);
      (void)unused;
    }
  }

  std::mutex mutex;
  std::optional<QueryOutcome> outcome;
  bool finished = false;
  int fds[2] = {-1, -1};
  QueryInterrupt interrupt;
};

class QueryTask {
 public:
  template <typename Work>
  explicit QueryTask(Work work) : shared_(std::make_shared<QueryHandOver>()) {
    thread_ = std::thread([shared = shared_, work = std::move(work)] {
      QueryOutcome outcome;
      // An exception that left the thread function would end the process through std::terminate,
      // so one derived from std::exception becomes an error text instead.
      try {
        outcome = work(shared->interrupt);
      } catch (const std::exception& e) {
        outcome.result = std::string(e.what());
      }
      shared->send(std::move(outcome));
    });
  }
  // Destroying a joinable std::thread would call std::terminate, hence the join; the interrupt
  // comes first to keep the wait short.
  ~QueryTask() {
    shared_->interrupt.interrupt();
    if (thread_.joinable()) thread_.join();
  }
  QueryTask(const QueryTask&) = delete;
  QueryTask& operator=(const QueryTask&) = delete;

  void interrupt() { shared_->interrupt.interrupt(); }
  bool finished() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->finished;
  }
  std::optional<QueryOutcome> take() {
    std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->outcome, std::nullopt);
  }
  int read_fd() const { return shared_->fds[0]; }

 private:
  std::shared_ptr<QueryHandOver> shared_;
  std::thread thread_;
};

namespace {

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string stripped(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Ignores case and returns the first match as a byte offset. The keywords carry their surrounding
// spaces, so a name such as LIMITS does not match.
std::optional<size_t> find_keyword(const std::string& text, std::string_view keyword) {
  const auto it = std::search(text.begin(), text.end(), keyword.begin(), keyword.end(), [](char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
  });
  if (it == text.end()) return std::nullopt;
  return static_cast<size_t>(it - text.begin());
}

// Takes an optional leading + and then digits to the end; "12x", an empty text and a value above
// 64 bits give nullopt, and execute() falls back to 20.
std::optional<uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// SQL doubles a quote inside a quoted identifier: a"b becomes "a""b".
std::string quoted_identifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

QueryResults collect_results(QueryResult& result) {
  QueryResults out;
  const auto& fields = result.schema.fields();
  while (auto chunk = result.rows->Fetch()) {
    if (chunk->size() == 0) break;
    // Names are taken from the schema with the first non-empty chunk, so a result without rows has
    // no column names and toggle_sort() ignores it.
    if (out.batch_count == 0)
      for (const auto& field : fields) out.column_names.push_back(field.name());
    ++out.batch_count;
    for (duckdb::idx_t r = 0; r < chunk->size(); ++r) {
      std::vector<std::string> row;
      row.reserve(fields.size());
      for (size_t c = 0; c < fields.size(); ++c)
        row.push_back(json_to_cell_text(arrow_value_to_json(chunk->GetValue(c, r), fields[c].data_type())));
      out.rows.push_back(std::move(row));
    }
    out.row_count += chunk->size();
  }
  return out;
}

}  // namespace

void QueryState::insert_char(char32_t c) {
  std::string bytes;
  append_utf8(bytes, c);
  cursor = std::min<uint64_t>(cursor, sql_input.size());
  sql_input.insert(cursor, bytes);
  cursor += bytes.size();
}

// For SELECT * FROM t ORDER BY a LIMIT 50 OFFSET 100, base_query is SELECT * FROM t, order_by is
// ORDER BY a and page_size is 50. The page starts at 0, so run_page() writes the line back with
// OFFSET 0.
void QueryState::execute() {
  error.reset();
  const std::optional<size_t> order_at = find_keyword(sql_input, " ORDER BY ");
  const std::optional<size_t> limit_at = find_keyword(sql_input, " LIMIT ");
  const std::optional<size_t> offset_at = find_keyword(sql_input, " OFFSET ");
  std::optional<uint64_t> limit;
  std::optional<size_t> cut;
  if (limit_at) {
    size_t end = *limit_at + 7;
    while (end < sql_input.size() && (sql_input[end] == ' ' || std::isdigit(static_cast<unsigned char>(sql_input[end]))))
      ++end;
    limit = parse_u64(stripped(std::string_view(sql_input).substr(*limit_at + 7, end - *limit_at - 7)));
    // The cut is at whichever of LIMIT and OFFSET comes first, so the text kept before it holds
    // neither.
    cut = offset_at && *offset_at < *limit_at ? *offset_at : *limit_at;
  } else if (offset_at) {
    cut = offset_at;
  }
  if (order_at && (!cut || *order_at < *cut)) {
    base_query = stripped(std::string_view(sql_input).substr(0, *order_at));
    order_by = stripped(std::string_view(sql_input).substr(*order_at, cut ? *cut - *order_at : std::string::npos));
  } else if (cut) {
    base_query = stripped(std::string_view(sql_input).substr(0, *cut));
    order_by.reset();
  } else {
    base_query = sql_input;
    order_by.reset();
  }
  page_size = limit.value_or(20);
  page = 0;
  count_needed = true;
  run_page();
}

void QueryState::run_page() {
  // Saturating: a huge page number never wraps the offset round to a small one.
  const uint64_t offset = page != 0 && page_size > UINT64_MAX / page ? UINT64_MAX : page_size * page;
  // Page 2 with a size of 20 gives LIMIT 20 OFFSET 40. This replaces what the user typed and is
  // the text that the query runs.
  sql_input = order_by ? fmt::format("{} {} LIMIT {} OFFSET {}", base_query, *order_by, page_size, offset)
                       : fmt::format("{} LIMIT {} OFFSET {}", base_query, page_size, offset);
  cursor = sql_input.size();
  running = true;
  error.reset();
  execute_requested = true;
}

void QueryState::next_page() {
  // Pages count from 0, so with 3 pages the last is 2. Until a count is known total_pages() is 1
  // and no next page opens.
  if (page + 1 < total_pages()) {
    ++page;
    run_page();
  }
}

void QueryState::previous_page() {
  if (page > 0) {
    --page;
    run_page();
  }
}

// The same column goes Asc, Desc, then none; another column starts at Asc. The sort replaces an
// ORDER BY the user typed, and none removes the order rather than restoring that one.
void QueryState::toggle_sort(size_t column) {
  if (!results || column >= results->column_names.size()) return;
  if (sort_column == column) {
    switch (sort_direction) {
      case SortDirection::None: sort_direction = SortDirection::Asc; break;
      case SortDirection::Asc: sort_direction = SortDirection::Desc; break;
      case SortDirection::Desc:
        sort_direction = SortDirection::None;
        sort_column.reset();
        order_by.reset();
        break;
    }
  } else {
    sort_column = column;
    sort_direction = SortDirection::Asc;
  }
  if (sort_direction != SortDirection::None) {
    order_by = fmt::format("ORDER BY {} {}", quoted_identifier(results->column_names[column]),
                           sort_direction == SortDirection::Asc ? "ASC" : "DESC");
  }
  page = 0;
  run_page();
}

uint64_t QueryState::total_pages() const {
  // A LIMIT 0 gives pages of no rows: one page, never a division by zero.
  if (!total_rows || *total_rows == 0 || page_size == 0) return 1;
  // 41 rows in pages of 20 give 2 + 1 = 3. Adding page_size - 1 before dividing could overflow.
  return *total_rows / page_size + (*total_rows % page_size != 0 ? 1 : 0);
}

// Runs on the task's thread. The count covers base_query without the split-off order and limit,
// and a failed count does not stop the page query.
QueryOutcome run_query(const TarnelSession& session, const std::string& file_path, const std::string& base_query,
                       const std::string& sql, bool count_needed, QueryInterrupt* interrupt) {
  QueryOutcome outcome;
  if (count_needed) {
    auto counted = execute_sql(session, file_path,
                                 fmt::format("SELECT COUNT(*) as count FROM ({}) AS subquery", base_query), interrupt);
    if (auto* message = std::get_if<std::string>(&counted)) {
      outcome.count = *message;
    } else {
      uint64_t count = 0;
      QueryResult& result = std::get<QueryResult>(counted);
      if (auto chunk = result.rows->Fetch(); chunk && chunk->size() > 0 && chunk->ColumnCount() > 0 &&
                                             chunk->data[0].GetType().id() == duckdb::LogicalTypeId::BIGINT) {
        const int64_t value = chunk->GetValue(0, 0).GetValue<int64_t>();
        count = value > 0 ? static_cast<uint64_t>(value) : 0;
      }
      outcome.count = count;
    }
  }
  auto page = execute_sql(session, file_path, sql, interrupt);
  if (auto* message = std::get_if<std::string>(&page)) {
    outcome.result = *message;
  } else {
    outcome.result = collect_results(std::get<QueryResult>(page));
  }
  return outcome;
}

void QueryState::start_pending_query(const TarnelSession& session, const std::string& file_path) {
  if (!execute_requested) return;
  execute_requested = false;
  const bool with_count = count_needed;
  count_needed = false;
  if (pending) {
    pending->interrupt();
    // Destroying the task here would join its thread and block the browser until the interrupted
    // query ends, so it is kept until finished() is true.
    abandoned.push_back(std::move(pending));
  }
  std::erase_if(abandoned, [](const std::shared_ptr<QueryTask>& task) { return task->finished(); });
  pending = std::make_shared<QueryTask>(
      [session, file_path, base = base_query, sql = sql_input, with_count](QueryInterrupt& interrupt) {
        return run_query(session, file_path, base, sql, with_count, &interrupt);
      });
}

std::optional<QueryOutcome> QueryState::take_outcome() {
  if (!pending) return std::nullopt;
  std::optional<QueryOutcome> outcome = pending->take();
  // Dropping the task makes wake_fd() return -1. The byte in its pipe is not read, so the pipe
  // would otherwise stay ready and poll() would keep returning at once.
  if (outcome) pending.reset();
  return outcome;
}

int QueryState::wake_fd() const { return pending ? pending->read_fd() : -1; }

void QueryState::apply_outcome(QueryOutcome outcome) {
  // Without a count in the outcome, as for later pages, total_rows keeps its value.
  if (outcome.count) {
    if (auto* rows = std::get_if<uint64_t>(&*outcome.count)) {
      total_rows = *rows;
    } else {
      total_rows.reset();
    }
  }
  if (auto* message = std::get_if<std::string>(&outcome.result)) {
    // A failed query leaves the earlier results in place beside the error.
    error = *message;
  } else {
    results = std::move(std::get<QueryResults>(outcome.result));
    table.selected = 0;
    table.offset = 0;
  }
  running = false;
}

}  // namespace tarnel::tui::browse
