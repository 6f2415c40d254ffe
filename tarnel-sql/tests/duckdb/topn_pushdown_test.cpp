// `ORDER BY x LIMIT n` hands read_tarnel a bound on x that tightens while the
// scan runs: the scan reads it as it goes. Each top-N answers exactly as over
// the same rows in Parquet and as read_tarnel without push-down, in order.

#include "read_tarnel_fixture.hpp"

namespace tarnel::sql {
namespace {

using testing::ReadTarnelTest;

// Many chunks, so the bound changes between them; ties and nulls in every
// ordering column but i (ascending) and down (descending).
constexpr const char* kRows = R"(
  SELECT range::BIGINT AS i, (20000 - range)::INTEGER AS down,
         CASE WHEN range % 7 = 0 THEN NULL ELSE (range * 7919 % 1009)::INTEGER END AS n,
         (range * 31 % 251 - 125)::TINYINT AS small,
         (18446744073709551615 - range * 3 % 40000)::UBIGINT AS u64,
         CASE WHEN range % 5 = 0 THEN NULL WHEN range % 17 = 0 THEN '' WHEN range % 19 = 0 THEN 'é' || (range % 13)
              ELSE 's' || lpad((range * 31 % 997)::VARCHAR, 4, '0') END AS s,
         CASE WHEN range % 11 = 0 THEN NULL
              ELSE TIMESTAMP '1969-12-31 23:00:00' + INTERVAL (range * 104729 % 100000) SECOND END AS ts,
         DATE '2000-01-01' + (range * 13 % 3000)::INTEGER AS day,
         CASE WHEN range % 13 = 0 THEN NULL ELSE (range * 37 % 5000 - 2500) / 100 END::DECIMAL(10, 2) AS price,
         (range % 3)::TINYINT AS g,
         CASE range % 6 WHEN 0 THEN 'NaN'::DOUBLE WHEN 1 THEN -0.0 ELSE range % 500 / 7 END AS d
  FROM range(20000))";

class TopNPushdownTest : public ReadTarnelTest {
 protected:
  void SetUp() override {
    path_ = write_file("topn", kRows, 700);
    parquet_ = write_parquet("topn", kRows);
  }

  // The query's rows, cell by cell in order, over Parquet and both readings of the file.
  void expect_same_answer(const char* query) {
    auto expected = con_->Query(replace(query, "read_parquet('" + parquet_ + "')"));
    ASSERT_FALSE(expected->HasError()) << expected->GetError();
    for (const std::string& tarnel : {"read_tarnel('" + path_ + "')",
                                      "read_tarnel('" + path_ + "', predicate_pushdown := false)"}) {
      auto result = con_->Query(replace(query, tarnel));
      ASSERT_FALSE(result->HasError()) << result->GetError();
      ASSERT_EQ(result->RowCount(), expected->RowCount()) << query << " over " << tarnel;
      for (duckdb::idx_t row = 0; row < result->RowCount(); ++row) {
        for (duckdb::idx_t col = 0; col < result->ColumnCount(); ++col) {
          ASSERT_EQ(result->GetValue(col, row).ToString(), expected->GetValue(col, row).ToString())
              << query << " over " << tarnel << ", row " << row;
        }
      }
    }
  }

  std::string path_;
  std::string parquet_;
};

TEST_F(TopNPushdownTest, IntegerTopNAnswersAsParquet) {
  const char* queries[] = {
      // unique values, in file order and against it: the bound prunes most chunks one way
      "SELECT * EXCLUDE (d) FROM {t} ORDER BY i DESC LIMIT 10", "SELECT i, s FROM {t} ORDER BY i LIMIT 10",
      "SELECT down, i FROM {t} ORDER BY down LIMIT 3", "SELECT down FROM {t} ORDER BY down DESC LIMIT 1",
      // ties at the bound, broken by a second key or returned alone
      "SELECT n FROM {t} ORDER BY n LIMIT 50", "SELECT n FROM {t} ORDER BY n DESC LIMIT 50",
      "SELECT n, i FROM {t} ORDER BY n DESC, i LIMIT 25", "SELECT n, i FROM {t} ORDER BY n, i DESC LIMIT 25",
      "SELECT small, i FROM {t} ORDER BY small, i LIMIT 200", "SELECT u64, i FROM {t} ORDER BY u64 DESC, i LIMIT 9",
      "SELECT price, i FROM {t} ORDER BY price DESC, i LIMIT 11",
      // nulls: first (no bound), and past the last value (the limit takes nulls too)
      "SELECT n, i FROM {t} ORDER BY n NULLS FIRST, i LIMIT 5", "SELECT n, i FROM {t} ORDER BY n DESC NULLS FIRST, i LIMIT 5",
      "SELECT n, i FROM {t} WHERE i < 30 ORDER BY n, i LIMIT 40",
      "SELECT n, i FROM {t} WHERE i < 30 ORDER BY n DESC, i LIMIT 29",
      "SELECT n, i FROM {t} ORDER BY n, i LIMIT 5 OFFSET 300", "SELECT i FROM {t} ORDER BY i LIMIT 0",
  };
  for (const char* query : queries) expect_same_answer(query);
}

TEST_F(TopNPushdownTest, StringAndTemporalTopNAnswersAsParquet) {
  const char* queries[] = {
      "SELECT s, i FROM {t} ORDER BY s, i LIMIT 30", "SELECT s FROM {t} ORDER BY s DESC LIMIT 30",
      "SELECT s, i FROM {t} ORDER BY s DESC, i LIMIT 7", "SELECT s, i FROM {t} ORDER BY s NULLS FIRST, i LIMIT 4",
      "SELECT ts, i FROM {t} ORDER BY ts DESC, i LIMIT 12", "SELECT ts FROM {t} ORDER BY ts LIMIT 40",
      "SELECT day, i FROM {t} ORDER BY day DESC, i LIMIT 20", "SELECT day, ts FROM {t} ORDER BY day, ts LIMIT 15",
  };
  for (const char* query : queries) expect_same_answer(query);
}

TEST_F(TopNPushdownTest, TopNWithOtherFiltersAnswersAsParquet) {
  const char* queries[] = {
      // pushed filters on the same or other columns
      "SELECT n, i FROM {t} WHERE n > 500 ORDER BY n, i LIMIT 8", "SELECT i, g FROM {t} WHERE g = 1 ORDER BY i DESC LIMIT 7",
      "SELECT s, i FROM {t} WHERE s LIKE 's01%' ORDER BY s DESC, i LIMIT 9",
      "SELECT ts, n FROM {t} WHERE n BETWEEN 10 AND 20 OR i < 5 ORDER BY ts, n LIMIT 6",
      "SELECT i FROM {t} WHERE i > 19990 ORDER BY i LIMIT 50",
      // filters on floats and on expressions
      "SELECT n, i FROM {t} WHERE d > 30 ORDER BY n DESC, i LIMIT 5", "SELECT s, i FROM {t} WHERE i % 3 = 0 ORDER BY s, i LIMIT 4",
      // orderings with no bound of ours: floats, expressions, several top-Ns
      "SELECT d::VARCHAR, i FROM {t} ORDER BY d, i LIMIT 5", "SELECT n + 1 AS m, i FROM {t} ORDER BY m, i LIMIT 5",
      "SELECT * FROM (SELECT i, n FROM {t} ORDER BY n DESC, i LIMIT 100) ORDER BY i LIMIT 10",
  };
  for (const char* query : queries) expect_same_answer(query);
}

// DuckDB finds such rows by their ordering columns alone, then scans again
// for the rest of their columns under a filter of their row numbers.
TEST_F(TopNPushdownTest, TopNRowsFetchedByTheirNumbersAnswerAsParquet) {
  const char* queries[] = {
      "SELECT * FROM {t} ORDER BY n DESC, i LIMIT 12", "SELECT * FROM {t} ORDER BY s, i LIMIT 5",
      "SELECT * FROM {t} WHERE g = 2 ORDER BY u64 DESC, i LIMIT 9", "SELECT ts, s, i FROM {t} ORDER BY i DESC LIMIT 3",
      "SELECT * FROM {t} ORDER BY n, i LIMIT 5 OFFSET 40", "SELECT * FROM {t} WHERE i % 2 = 1 LIMIT 5",
  };
  for (const char* query : queries) expect_same_answer(query);
}

TEST_F(TopNPushdownTest, TopNRowsOfSeveralFilesAreFetchedFromTheirOwnFile) {
  // The same row numbers in both files, their values apart: a row fetched
  // from the wrong file would show.
  const std::string other = "SELECT i + 100000 AS i, * EXCLUDE (i) FROM (" + std::string(kRows) + ")";
  const std::string second = write_file("topn_second", other, 700);
  const std::string second_parquet = write_parquet("topn_second", other);
  const std::string tarnel = "read_tarnel(['" + path_ + "', '" + second + "'])";
  const std::string parquet = "read_parquet(['" + parquet_ + "', '" + second_parquet + "'])";
  for (const std::string query : {"SELECT * FROM {t} ORDER BY n DESC, i LIMIT 20", "SELECT * FROM {t} ORDER BY down, i LIMIT 6"}) {
    auto expected = con_->Query(replace(query, parquet));
    auto result = con_->Query(replace(query, tarnel));
    ASSERT_FALSE(expected->HasError()) << expected->GetError();
    ASSERT_FALSE(result->HasError()) << result->GetError();
    EXPECT_EQ(result->ToString(), expected->ToString()) << query;
  }
}

}  // namespace
}  // namespace tarnel::sql
