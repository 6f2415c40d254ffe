// Splitting the SQL line into base query, ORDER BY and page size; paging and
// sorting; applying outcomes.
#include <gtest/gtest.h>

#include "browse/query_state.hpp"

namespace tarnel::tui::browse {
namespace {

// Drives a QueryState by hand, with no session or file: each test sets its fields, calls an
// operation and reads the fields back. Nothing here runs SQL; execute() only rewrites the line and
// raises flags, and results come in through apply_outcome(). The base query, ORDER BY, page and
// page size are the shared state from which paging and sorting rebuild sql_input.
struct SplitCase {
  const char* sql;
  const char* base;
  std::optional<std::string> order_by;
  uint64_t page_size;
  const char* statement;
};

TEST(QueryState, ExecuteSplitsTheLine) {
  // A typed OFFSET is always dropped, since paging sets its own. A LIMIT that is no number, has
  // extra words or overflows 64 bits falls back to 20, and an ORDER BY after the LIMIT is lost.
  const SplitCase cases[] = {
      {"SELECT * FROM data LIMIT 20", "SELECT * FROM data", std::nullopt, 20, "SELECT * FROM data LIMIT 20 OFFSET 0"},
      {"select * from data order by x desc limit 5 offset 10", "select * from data", "order by x desc", 5,
       "select * from data order by x desc LIMIT 5 OFFSET 0"},
      {"SELECT a FROM data LIMIT 10 OFFSET 20", "SELECT a FROM data", std::nullopt, 10, "SELECT a FROM data LIMIT 10 OFFSET 0"},
      {"SELECT a FROM data LIMIT x", "SELECT a FROM data", std::nullopt, 20, "SELECT a FROM data LIMIT 20 OFFSET 0"},
      {"SELECT a FROM data LIMIT 1 2", "SELECT a FROM data", std::nullopt, 20, "SELECT a FROM data LIMIT 20 OFFSET 0"},
      {"SELECT a FROM data LIMIT 3 ORDER BY a", "SELECT a FROM data", std::nullopt, 3, "SELECT a FROM data LIMIT 3 OFFSET 0"},
      {"SELECT a FROM data OFFSET 7", "SELECT a FROM data", std::nullopt, 20, "SELECT a FROM data LIMIT 20 OFFSET 0"},
      {"  SELECT 1  ", "  SELECT 1  ", std::nullopt, 20, "  SELECT 1   LIMIT 20 OFFSET 0"},
      {"SELECT a FROM data LIMIT 99999999999999999999", "SELECT a FROM data", std::nullopt, 20,
       "SELECT a FROM data LIMIT 20 OFFSET 0"},
  };
  for (const SplitCase& c : cases) {
    QueryState q;
    q.sql_input = c.sql;
    // A page left from an earlier query, so that the reset to 0 shows.
    q.page = 4;
    q.execute();
    EXPECT_EQ(q.base_query, c.base) << c.sql;
    EXPECT_EQ(q.order_by, c.order_by) << c.sql;
    EXPECT_EQ(q.page_size, c.page_size) << c.sql;
    EXPECT_EQ(q.sql_input, c.statement) << c.sql;
    EXPECT_EQ(q.cursor, q.sql_input.size());
    EXPECT_EQ(q.page, 0u);
    EXPECT_TRUE(q.execute_requested && q.running && q.count_needed) << c.sql;
  }
}

TEST(QueryState, PageCountNeverDividesByZero) {
  struct Case {
    std::optional<uint64_t> total;
    uint64_t page_size;
    uint64_t pages;
  };
  // Pages round up: 45 rows by 20 give 3, while 40 give exactly 2. An unknown total, no rows or a
  // page size of 0 still give 1.
  const Case cases[] = {{45, 20, 3}, {40, 20, 2}, {std::nullopt, 20, 1}, {0, 20, 1}, {45, 0, 1}, {1, 1, 1}};
  for (const Case& c : cases) {
    QueryState q;
    q.total_rows = c.total;
    q.page_size = c.page_size;
    EXPECT_EQ(q.total_pages(), c.pages);
  }
}

TEST(QueryState, NextPageStopsAtTheLastPage) {
  QueryState q;
  q.total_rows = 45;
  q.next_page();
  q.next_page();
  // 45 rows make pages 0 to 2, so this third call changes nothing and the offset stays at 2 * 20 =
  // 40.
  q.next_page();
  EXPECT_EQ(q.page, 2u);
  EXPECT_EQ(q.sql_input, "SELECT * FROM data LIMIT 20 OFFSET 40");
  q.previous_page();
  EXPECT_EQ(q.page, 1u);
}

TEST(QueryState, SortCyclesAscDescNone) {
  QueryState q;
  q.results = QueryResults{{"a", "we\"ird"}, {{"1", "2"}}, 1, 1};
  q.total_rows = 100;
  q.page = 3;
  // Sorting goes back to the first page, and a quote inside the column name is doubled to keep the
  // identifier whole.
  q.toggle_sort(1);
  EXPECT_EQ(q.sql_input, "SELECT * FROM data ORDER BY \"we\"\"ird\" ASC LIMIT 20 OFFSET 0");
  q.toggle_sort(1);
  EXPECT_EQ(q.order_by, "ORDER BY \"we\"\"ird\" DESC");
  q.toggle_sort(1);
  EXPECT_EQ(q.order_by, std::nullopt);
  EXPECT_EQ(q.sort_column, std::nullopt);
  // Moving to another column starts again at ASC; the known total survives, as order does not
  // change the row count.
  q.toggle_sort(0);
  q.toggle_sort(1);
  EXPECT_EQ(q.order_by, "ORDER BY \"we\"\"ird\" ASC");
  EXPECT_EQ(q.total_rows, 100u);
  q.toggle_sort(7);  // no such column
  EXPECT_EQ(q.sort_column, 1u);
}

TEST(QueryState, OutcomesReplaceResultsOrKeepThem) {
  QueryState q;
  q.running = true;
  q.apply_outcome({QueryResults{{"x"}, {{"1"}, {"2"}}, 2, 1}, uint64_t{2}});
  EXPECT_FALSE(q.running);
  EXPECT_EQ(q.total_rows, 2u);
  EXPECT_EQ(q.table.selected, 0u);
  q.running = true;
  // A failed query sets the error but leaves the earlier rows in place, while a failed count
  // clears the total.
  q.apply_outcome({std::string("bad query"), std::string("count failed")});
  EXPECT_EQ(q.error, "bad query");
  EXPECT_EQ(q.total_rows, std::nullopt);
  ASSERT_TRUE(q.results);
  EXPECT_EQ(q.results->row_count, 2u);
}

TEST(QueryState, InsertCharAdvancesByItsBytes) {
  QueryState q;
  q.sql_input = "ab";
  q.cursor = 1;
  // The cursor counts bytes: é takes two in UTF-8, so it moves from 1 to 3.
  q.insert_char(U'é');
  EXPECT_EQ(q.sql_input, "aéb");
  EXPECT_EQ(q.cursor, 3u);
}

}  // namespace
}  // namespace tarnel::tui::browse
