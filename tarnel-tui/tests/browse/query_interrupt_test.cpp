// A query runs on while the user looks elsewhere; one nobody will see any
// more (replaced, or the browser quits) is stopped through the engine, not
// waited for: each endless one here would run for hours if the interrupt
// did not reach it.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "browse/browse_file.hpp"
#include "browse/keys.hpp"
#include "browse/query_state.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/tui/launch.hpp"

namespace tarnel::tui::browse {
namespace {

// Rows beyond counting: three copies of the file's 100,000 rows crossed.
constexpr const char* kEndlessQuery = "SELECT sum(a.id + b.id + c.id) AS total FROM data a, data b, data c";

using QueryInterruptTest = BrowseFile;

// Waits for the query in flight to hand over its outcome.
std::optional<QueryOutcome> wait_outcome(QueryState& q) {
  pollfd fd{q.wake_fd(), POLLIN, 0};
  if (fd.fd < 0 || poll(&fd, 1, -1) != 1) return std::nullopt;
  return q.take_outcome();
}

TEST_F(QueryInterruptTest, AStatementInterruptedBeforeOrWhileItRunsEndsWithTheInterruptText) {
  for (const int delay_ms : {0, 300}) {
    QueryInterrupt interrupt;
    if (delay_ms == 0) interrupt.interrupt();
    std::optional<std::variant<QueryResult, std::string>> outcome;
    std::thread runner([&] { outcome.emplace(execute_sql(*session_, path(), kEndlessQuery, &interrupt)); });
    // Long enough for the statement to be under way in the second case.
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    interrupt.interrupt();
    runner.join();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_EQ(outcome->index(), 1u) << delay_ms;
    EXPECT_EQ(std::get<1>(*outcome), kQueryInterruptedText) << delay_ms;
  }
}

// Descriptors this process holds on `path`.
int descriptors_on(const std::string& path) {
  int held = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == path) ++held;
  }
  return held;
}

// An interrupt that lands while the file is bound and the statement planned
// and begun leaves a statement whose result nobody executed; it must still be
// ended, or its plan stays behind with its scans' files open. Interrupts at
// 150 moments from the start to twice what beginning such a statement takes
// sweep that window on any machine. The queries have a runtime and session
// of their own, gone (their reads ended) before the descriptors are counted.
TEST_F(QueryInterruptTest, AStatementInterruptedAsItBeginsLeavesNoFileOpen) {
  const std::string file = std::filesystem::canonical(path()).string();
  {
    Runtime runtime;
    TarnelSession session(make_program_session());
    with_runtime(session, runtime.handle());
    // The same statement with no rows to give: how long beginning it takes.
    const std::string begun_only = std::string(kEndlessQuery) + " LIMIT 0";
    auto timed = execute_sql(session, path(), begun_only);
    ASSERT_EQ(timed.index(), 0u) << std::get<1>(timed);
    const QueryTimings& took = std::get<0>(timed).timings;
    const auto window = std::chrono::duration<double>(2 * (took.setup + took.open + took.query));
    const auto step = std::max(std::chrono::duration_cast<std::chrono::microseconds>(window) / 150,
                               std::chrono::microseconds(20));
    for (std::chrono::microseconds delay{0}; delay < 150 * step; delay += step) {
      QueryInterrupt interrupt;
      std::optional<std::variant<QueryResult, std::string>> outcome;
      std::thread runner([&] { outcome.emplace(execute_sql(session, path(), kEndlessQuery, &interrupt)); });
      std::this_thread::sleep_for(delay);
      interrupt.interrupt();
      runner.join();
      ASSERT_TRUE(outcome.has_value());
      ASSERT_EQ(outcome->index(), 1u) << delay.count();
      EXPECT_EQ(std::get<1>(*outcome), kQueryInterruptedText) << delay.count();
    }
  }
  EXPECT_EQ(descriptors_on(file), 0);
}

TEST_F(QueryInterruptTest, AnUninterruptedStatementStillAnswers) {
  QueryInterrupt interrupt;
  auto outcome = execute_sql(*session_, path(), "SELECT count(*) AS n FROM data", &interrupt);
  ASSERT_EQ(outcome.index(), 0u) << std::get<1>(outcome);
  EXPECT_FALSE(interrupt.interrupted());
}

// Long enough to be under way when the keys come, short enough to end.
constexpr const char* kSlowQuery = "SELECT count(*) AS n FROM data a, data b WHERE a.id < 4000 AND b.id < 4000";

struct KeepCase {
  const char* name;
  std::vector<KeyPress> keys;  // pressed while the query runs
  Tab tab;                     // where they leave the browser
};

TEST_F(QueryInterruptTest, LeavingTheTabOrEditingTheLineKeepsTheRunningQuery) {
  const KeepCase cases[] = {
      {"tab from the results", {KeyPress::named(Key::Tab)}, Tab::Layout},
      {"tab from the editor", {KeyPress::named(Key::Esc), KeyPress::named(Key::Tab)}, Tab::Layout},
      {"typing", {KeyPress::named(Key::Esc), KeyPress::character('x')}, Tab::Query},
      {"deleting", {KeyPress::named(Key::Esc), KeyPress::named(Key::Backspace)}, Tab::Query},
      {"leaving and coming back", {KeyPress::named(Key::Tab), KeyPress::named(Key::Tab), KeyPress::named(Key::Tab)},
       Tab::Query},
  };
  for (const KeepCase& c : cases) {
    AppState app = open_state();
    app.current_tab = Tab::Query;
    app.query_tab.sql_input = kSlowQuery;
    app.query_tab.cursor = app.query_tab.sql_input.size();
    handle_key(app, KeyPress::named(Key::Enter));
    app.query_tab.start_pending_query(app.session, app.file_path);
    const std::string statement = app.query_tab.sql_input;
    for (const KeyPress& k : c.keys) handle_key(app, k);
    EXPECT_EQ(app.current_tab, c.tab) << c.name;
    EXPECT_TRUE(app.query_tab.running) << c.name;
    ASSERT_NE(app.query_tab.pending, nullptr) << c.name;
    EXPECT_EQ(app.query_tab.error, std::nullopt) << c.name;
    // The outcome arrives and is shown, whatever happened to the line.
    auto outcome = wait_outcome(app.query_tab);
    ASSERT_TRUE(outcome.has_value()) << c.name;
    app.query_tab.apply_outcome(std::move(*outcome));
    EXPECT_FALSE(app.query_tab.running) << c.name;
    ASSERT_TRUE(app.query_tab.results.has_value()) << c.name << ": " << app.query_tab.error.value_or("");
    ASSERT_EQ(app.query_tab.results->rows.size(), 1u) << c.name;
    EXPECT_EQ(app.query_tab.results->rows[0][0], "16000000") << c.name;
    EXPECT_EQ(app.query_tab.total_rows, std::optional<uint64_t>(1)) << c.name;
    if (c.tab == Tab::Layout) {
      EXPECT_EQ(app.query_tab.sql_input, statement) << c.name;
    }
  }
}

TEST_F(QueryInterruptTest, QuittingDoesNotWaitForTheQueryInFlight) {
  AppState app = open_state();
  app.current_tab = Tab::Query;
  app.query_tab.sql_input = kEndlessQuery;
  app.query_tab.cursor = app.query_tab.sql_input.size();
  handle_key(app, KeyPress::named(Key::Enter));
  app.query_tab.start_pending_query(app.session, app.file_path);
  handle_key(app, KeyPress::named(Key::Tab));
  EXPECT_TRUE(app.query_tab.running);
  EXPECT_TRUE(handle_key(app, KeyPress::character('q')));
  // Dropping the state interrupts the query and waits for its thread: it must end.
}

TEST_F(QueryInterruptTest, AnOutcomeThatArrivedBeforeLeavingTheTabIsStillApplied) {
  AppState app = open_state();
  app.current_tab = Tab::Query;
  app.query_tab.sql_input = "SELECT id FROM data WHERE id < 2";
  handle_key(app, KeyPress::named(Key::Enter));
  app.query_tab.start_pending_query(app.session, app.file_path);
  pollfd fd{app.query_tab.wake_fd(), POLLIN, 0};
  ASSERT_EQ(poll(&fd, 1, -1), 1);  // arrived, not yet taken by the loop
  handle_key(app, KeyPress::named(Key::Tab));
  EXPECT_EQ(app.current_tab, Tab::Layout);
  auto outcome = app.query_tab.take_outcome();
  ASSERT_TRUE(outcome.has_value());
  app.query_tab.apply_outcome(std::move(*outcome));
  EXPECT_FALSE(app.query_tab.running);
  EXPECT_EQ(app.query_tab.error, std::nullopt);
  ASSERT_TRUE(app.query_tab.results.has_value());
  EXPECT_EQ(app.query_tab.results->row_count, 2u);
}

TEST_F(QueryInterruptTest, ANewQueryReplacesTheRunningOneAndItsOutcomeArrives) {
  AppState app = open_state();
  app.current_tab = Tab::Query;
  QueryState& q = app.query_tab;
  q.sql_input = kEndlessQuery;
  q.execute();
  q.start_pending_query(app.session, app.file_path);
  q.sql_input = "SELECT id FROM data WHERE id < 3 LIMIT 20";
  q.execute();
  q.start_pending_query(app.session, app.file_path);
  auto outcome = wait_outcome(q);
  ASSERT_TRUE(outcome.has_value());
  q.apply_outcome(std::move(*outcome));
  ASSERT_TRUE(q.results.has_value()) << q.error.value_or("");
  EXPECT_EQ(q.results->row_count, 3u);
  EXPECT_EQ(q.total_rows, std::optional<uint64_t>(3));
  EXPECT_FALSE(q.running);
}

}  // namespace
}  // namespace tarnel::tui::browse
