// The row number of read_tarnel (`file_row_number`, as DuckDB's Parquet
// reader names it): filters on it answer exactly as the same query over a
// Parquet file of the same rows; forms the scan cannot take as its selection
// DuckDB applies to the row numbers the scan fills.

#include "read_tarnel_fixture.hpp"

namespace tarnel::sql {
namespace {

using testing::ReadTarnelTest;

constexpr const char* kRows = R"(
  SELECT range::BIGINT AS i,
         CASE WHEN range % 9 = 0 THEN NULL ELSE (range % 200 - 100)::INTEGER END AS n,
         CASE WHEN range % 5 = 0 THEN NULL ELSE 'v' || (range % 97) END AS s
  FROM range(6000))";

class RowNumberTest : public ReadTarnelTest {
 protected:
  void SetUp() override {
    path_ = write_file("numbered", kRows, 1000);
    parquet_ = dir_ + "/numbered.parquet";
    auto copied = con_->Query(std::string("COPY (") + kRows + ") TO '" + parquet_ + "' (FORMAT parquet)");
    ASSERT_FALSE(copied->HasError()) << copied->GetError();
  }

  void expect_same_rows(const std::string& select, const std::string& where) {
    const std::string query = select + " FROM {t} WHERE " + where;
    const std::string pushed = "read_tarnel('" + path_ + "')";
    const std::string parquet = "read_parquet('" + parquet_ + "', file_row_number = true)";
    EXPECT_EQ(differing_rows_between(query, pushed, parquet), 0u) << where;
    auto counted = con_->Query("SELECT (SELECT count(*) FROM " + pushed + " WHERE " + where +
                               ") = (SELECT count(*) FROM " + parquet + " WHERE " + where + ")");
    ASSERT_FALSE(counted->HasError()) << counted->GetError();
    EXPECT_TRUE(counted->GetValue(0, 0).GetValue<bool>()) << where;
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
  // The row number need not be returned to filter on it.
  expect_same_rows("SELECT s", "file_row_number IN (7, 4321)");
  expect_same_rows("SELECT count(*)", "file_row_number BETWEEN 1500 AND 4499");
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
