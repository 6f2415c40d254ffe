// The row number of read_tarnel (`file_row_number`, as DuckDB's Parquet
// reader names it): filters on it answer exactly as the same query over a
// Parquet file of the same rows; forms the scan cannot take as its selection
// DuckDB applies to the row numbers the scan fills. Filters the scan cannot
// apply exactly (floats, or any without push-down) are applied to its
// chunks by DuckDB's evaluation, so the row number can be returned with them.

#include "read_tarnel_fixture.hpp"

namespace tarnel::sql {
namespace {

using testing::ReadTarnelTest;

constexpr const char* kRows = R"(
  SELECT range::BIGINT AS i,
         CASE WHEN range % 9 = 0 THEN NULL ELSE (range % 200 - 100)::INTEGER END AS n,
         CASE WHEN range % 5 = 0 THEN NULL ELSE 'v' || (range % 97) END AS s,
         CASE WHEN range % 13 = 0 THEN NULL WHEN range % 17 = 0 THEN -0.0 ELSE (range % 300) / 7.0 END AS r,
         CASE WHEN range % 11 = 0 THEN 'NaN'::REAL ELSE (range % 50)::REAL / 4 END AS f
  FROM range(6000))";

class RowNumberTest : public ReadTarnelTest {
 protected:
  void SetUp() override {
    path_ = write_file("numbered", kRows, 1000);
    parquet_ = write_parquet("numbered", kRows);
  }

  void expect_same_rows(const std::string& select, const std::string& where) {
    const std::string query = select + " FROM {t} WHERE " + where;
    const std::string parquet = "read_parquet('" + parquet_ + "', file_row_number = true)";
    for (const std::string& tarnel : {"read_tarnel('" + path_ + "')",
                                      "read_tarnel('" + path_ + "', predicate_pushdown := false)"}) {
      EXPECT_EQ(differing_rows_between(query, tarnel, parquet), 0u) << tarnel << " WHERE " << where;
      auto counted = con_->Query("SELECT (SELECT count(*) FROM " + tarnel + " WHERE " + where +
                                 ") = (SELECT count(*) FROM " + parquet + " WHERE " + where + ")");
      ASSERT_FALSE(counted->HasError()) << counted->GetError();
      EXPECT_TRUE(counted->GetValue(0, 0).GetValue<bool>()) << tarnel << " WHERE " << where;
    }
  }

  std::string path_;
  std::string parquet_;
};

TEST_F(RowNumberTest, RowNumberFiltersAnswerAsDuckDBOverParquet) {
  const char* filters[] = {
      // equality, at the ends, outside the file and negative
      "file_row_number = 0", "file_row_number = 5999", "file_row_number = 6000", "file_row_number = -1",
      "file_row_number <> 4",
      // IN lists: across chunks, repeated, out of range, with NULL; NOT IN
      "file_row_number IN (0, 17, 999, 1000, 5999, 6000, 123456, -5)", "file_row_number IN (3, 3, 2999)",
      "file_row_number IN (3, NULL)", "file_row_number NOT IN (1, 2, 3)", "file_row_number NOT IN (1, NULL)",
      // constants of other integer types, cast to the row number's before DuckDB folds them
      "file_row_number IN (2::UTINYINT, 300::SMALLINT, 4000::UBIGINT)", "file_row_number = 18446744073709551615",
      "file_row_number IN (9223372036854775807, 1)", "file_row_number = 7::HUGEINT", "file_row_number IN (NULL::INTEGER)",
      "file_row_number IN (SELECT 5)",
      // ranges, open and closed, empty and beyond the file
      "file_row_number BETWEEN 990 AND 1010", "file_row_number < 3", "file_row_number <= 3",
      "file_row_number >= 5997", "file_row_number > 5996", "file_row_number > 10000", "file_row_number < 0",
      "file_row_number BETWEEN 10 AND 5", "file_row_number > 9223372036854775806",
      // AND and OR of row-number filters
      "file_row_number <> 4 AND file_row_number < 10", "file_row_number = 3 OR file_row_number = 4000",
      "file_row_number = 5 AND file_row_number = 6", "file_row_number IS NULL", "file_row_number IS NOT NULL",
      "file_row_number IS NULL OR file_row_number = 8", "(file_row_number < 5 OR file_row_number > 5995) AND file_row_number <> 2",
      // with filters on other columns, which the scan applies to the selected rows
      "file_row_number IN (1, 2, 3, 9, 2500, 2501) AND n > 0", "file_row_number BETWEEN 100 AND 3000 AND s = 'v5'",
      "file_row_number < 2000 AND n IS NULL",
      // forms DuckDB keeps and applies to the row numbers the scan fills
      "file_row_number < 50 OR i = 5000", "file_row_number + 1 = 10", "file_row_number % 1000 = 0",
      "file_row_number = i", "file_row_number::VARCHAR = '42'",
  };
  for (const char* where : filters) expect_same_rows("SELECT file_row_number, i, n, s", where);
  // Float filters (-0.0, NaN, NULL), alone, with other filters and with
  // row-number filters; values compared as well.
  const char* kept[] = {
      "r < 1", "r = 0", "r = -0.0", "r IS NULL", "r > 40 OR r < 0.5", "r BETWEEN 2 AND 3 AND n > 0",
      "f = 'NaN'::REAL", "f > 10", "f <> 2.5 AND s = 'v5'", "r < 1 AND f > 5",
      "file_row_number < 3000 AND r > 20", "file_row_number IN (0, 1, 2, 13, 17, 500, 4000, 5999) AND r < 10",
      "file_row_number + 1 = 10 AND r >= 0", "file_row_number % 7 = 0 AND f < 3 AND n IS NOT NULL",
      "r > 1000",  // empties every vector
  };
  for (const char* where : kept) expect_same_rows("SELECT file_row_number, i, n, r, f", where);
  expect_same_rows("SELECT r, f", "file_row_number BETWEEN 10 AND 40 AND r <> 1");
  expect_same_rows("SELECT file_row_number", "r < 2 AND f < 2");
  // The row number need not be returned to filter on it.
  expect_same_rows("SELECT s", "file_row_number IN (7, 4321)");
  expect_same_rows("SELECT count(*)", "file_row_number BETWEEN 1500 AND 4499");
}

// Taken before DuckDB's optimizers run (a long list would cost more to
// rewrite than to fetch): without the optimizers that fold constants and push
// filters down, the plan still has no filter of its own.
TEST_F(RowNumberTest, RowNumberFiltersAreTakenBeforeDuckDBsOptimizers) {
  auto disabled = con_->Query("SET disabled_optimizers = 'expression_rewriter,filter_pushdown'");
  ASSERT_FALSE(disabled->HasError()) << disabled->GetError();
  const char* filters[] = {"file_row_number IN (4, 1500, 5999, 6000)", "file_row_number BETWEEN 2990 AND 3010",
                           "file_row_number IN (1, 2, 3) AND file_row_number <> 2"};
  for (const char* where : filters) {
    auto plan = con_->Query("EXPLAIN SELECT i FROM read_tarnel('" + path_ + "') WHERE " + where);
    ASSERT_FALSE(plan->HasError()) << plan->GetError();
    EXPECT_EQ(plan->GetValue(1, 0).ToString().find("FILTER"), std::string::npos) << where;
    expect_same_rows("SELECT file_row_number, i, s", where);
  }
}

TEST_F(RowNumberTest, TopNOverRowNumbersAndFloatsAnswersAsParquet) {
  // A top-N hands the scan dynamic filters on the ordering column.
  const char* queries[] = {
      "SELECT file_row_number, r FROM {t} ORDER BY file_row_number DESC LIMIT 5",
      "SELECT file_row_number, r FROM {t} WHERE f > 1 ORDER BY r DESC NULLS LAST, file_row_number LIMIT 7",
      "SELECT file_row_number, f FROM {t} ORDER BY f, file_row_number LIMIT 9",
  };
  const std::string parquet = "read_parquet('" + parquet_ + "', file_row_number = true)";
  for (const char* query : queries) {
    auto expected = con_->Query(ReadTarnelTest::replace(query, parquet));
    ASSERT_FALSE(expected->HasError()) << expected->GetError();
    for (const std::string& tarnel : {"read_tarnel('" + path_ + "')",
                                      "read_tarnel('" + path_ + "', predicate_pushdown := false)"}) {
      auto result = con_->Query(ReadTarnelTest::replace(query, tarnel));
      ASSERT_FALSE(result->HasError()) << result->GetError();
      ASSERT_EQ(result->RowCount(), expected->RowCount()) << query;
      for (duckdb::idx_t row = 0; row < result->RowCount(); ++row) {
        for (duckdb::idx_t col = 0; col < result->ColumnCount(); ++col) {
          EXPECT_EQ(result->GetValue(col, row).ToString(), expected->GetValue(col, row).ToString()) << query;
        }
      }
    }
  }
}

TEST_F(RowNumberTest, RowNumbersAreTheRowsPlaceInTheFile) {
  const std::string table = "read_tarnel('" + path_ + "')";
  // i is the row's place: the numbers stay right under filters that skip rows.
  const char* queries[] = {
      "SELECT count(*) FROM {t} WHERE file_row_number <> i",
      "SELECT count(*) FROM {t} WHERE n > 50 AND file_row_number <> i",
      "SELECT count(*) FROM (SELECT file_row_number FROM {t} WHERE s = 'v7') WHERE file_row_number % 97 <> 7",
  };
  for (const char* query : queries) {
    auto result = con_->Query(ReadTarnelTest::replace(query, table));
    ASSERT_FALSE(result->HasError()) << result->GetError();
    EXPECT_EQ(result->GetValue(0, 0).GetValue<int64_t>(), 0) << query;
  }
  auto all = con_->Query("SELECT min(file_row_number), max(file_row_number), count(DISTINCT file_row_number) FROM " + table);
  ASSERT_FALSE(all->HasError()) << all->GetError();
  EXPECT_EQ(all->GetValue(0, 0).GetValue<int64_t>(), 0);
  EXPECT_EQ(all->GetValue(1, 0).GetValue<int64_t>(), 5999);
  EXPECT_EQ(all->GetValue(2, 0).GetValue<int64_t>(), 6000);
}

}  // namespace
}  // namespace tarnel::sql
