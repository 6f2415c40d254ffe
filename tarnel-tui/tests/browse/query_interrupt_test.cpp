// A query the user abandons is stopped through the engine, not waited for:
// each of these would run for hours if the interrupt did not reach it.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <thread>

#include "browse/browse_file.hpp"
#include "browse/keys.hpp"
#include "browse/query_state.hpp"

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
    std::thread runner([&] { outcome.emplace(execute_query(*session_, path(), kEndlessQuery, &interrupt)); });
    // Long enough for the statement to be under way in the second case.
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    interrupt.interrupt();
    runner.join();
    ASSERT_TRUE(outcome.has_value());
    ASSERT_EQ(outcome->index(), 1u) << delay_ms;
    EXPECT_EQ(std::get<1>(*outcome), kQueryInterruptedText) << delay_ms;
  }
}

TEST_F(QueryInterruptTest, AnUninterruptedStatementStillAnswers) {
  QueryInterrupt interrupt;
  auto outcome = execute_query(*session_, path(), "SELECT count(*) AS n FROM data", &interrupt);
  ASSERT_EQ(outcome.index(), 0u) << std::get<1>(outcome);
  EXPECT_FALSE(interrupt.interrupted());
}

struct AbandonCase {
  const char* name;
  std::vector<KeyInput> keys;  // pressed while the endless query runs
};

TEST_F(QueryInterruptTest, LeavingTheTabOrEditingTheLineAbandonsTheRunningQuery) {
  const AbandonCase cases[] = {
      {"tab from the results", {KeyInput::named(Key::Tab)}},
      {"tab from the editor", {KeyInput::named(Key::Esc), KeyInput::named(Key::Tab)}},
      {"typing", {KeyInput::named(Key::Esc), KeyInput::character('x')}},
      {"deleting", {KeyInput::named(Key::Esc), KeyInput::named(Key::Backspace)}},
  };
  for (const AbandonCase& c : cases) {
    AppState app = open_state();
    app.current_tab = Tab::Query;
    app.query.sql_input = kEndlessQuery;
    app.query.cursor = app.query.sql_input.size();
    handle_key(app, KeyInput::named(Key::Enter));
    app.query.spawn_pending(app.session, app.file_path);
    ASSERT_TRUE(app.query.running) << c.name;
    for (const KeyInput& k : c.keys) handle_key(app, k);
    EXPECT_FALSE(app.query.running) << c.name;
    EXPECT_EQ(app.query.result_receiver, nullptr) << c.name;
    EXPECT_EQ(app.query.error, std::optional<std::string>(kQueryInterruptedText)) << c.name;
    // Dropping the state waits for the interrupted thread: it must end.
  }
}

TEST_F(QueryInterruptTest, LeavingTheTabAfterTheOutcomeArrivedKeepsIt) {
  AppState app = open_state();
  app.current_tab = Tab::Query;
  app.query.sql_input = "SELECT id FROM data WHERE id < 2";
  handle_key(app, KeyInput::named(Key::Enter));
  app.query.spawn_pending(app.session, app.file_path);
  pollfd fd{app.query.wake_fd(), POLLIN, 0};
  ASSERT_EQ(poll(&fd, 1, -1), 1);  // arrived, not yet taken by the loop
  handle_key(app, KeyInput::named(Key::Tab));
  EXPECT_EQ(app.current_tab, Tab::Layout);
  EXPECT_FALSE(app.query.running);
  EXPECT_EQ(app.query.error, std::nullopt);
  ASSERT_TRUE(app.query.results.has_value());
  EXPECT_EQ(app.query.results->row_count, 2u);
}

TEST_F(QueryInterruptTest, ANewQueryReplacesTheRunningOneAndItsOutcomeArrives) {
  AppState app = open_state();
  app.current_tab = Tab::Query;
  QueryState& q = app.query;
  q.sql_input = kEndlessQuery;
  q.execute();
  q.spawn_pending(app.session, app.file_path);
  q.sql_input = "SELECT id FROM data WHERE id < 3 LIMIT 20";
  q.execute();
  q.spawn_pending(app.session, app.file_path);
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
