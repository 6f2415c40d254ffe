// Fails at once when the DuckDB install is broken: the engine must answer a
// query and round-trip a Parquet file it wrote itself.
#include <duckdb.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

// Each test opens its own in-memory database, so they share no state; only the Parquet test
// touches disk, in a directory named after the process id so that concurrent runs keep their files
// apart.
std::filesystem::path scratch_dir() {
  auto dir = std::filesystem::temp_directory_path() / ("tarnel-duckdb-smoke-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir;
}

TEST(DuckDbSmoke, AnswersSelect42) {
  duckdb::DuckDB db(nullptr);
  duckdb::Connection con(db);
  auto result = con.Query("SELECT 42 AS answer");
  // ASSERT leaves the test here on an error, so no value is read from a failed result.
  ASSERT_FALSE(result->HasError()) << result->GetError();
  EXPECT_EQ(result->GetValue(0, 0).GetValue<int32_t>(), 42);
}

TEST(DuckDbSmoke, RoundTripsParquet) {
  auto dir = scratch_dir();
  auto file = (dir / "numbers.parquet").string();
  duckdb::DuckDB db(nullptr);
  duckdb::Connection con(db);
  auto written = con.Query("COPY (SELECT i AS n, 'row ' || i AS label FROM range(1000) t(i)) TO '" + file +
                           "' (FORMAT parquet)");
  ASSERT_FALSE(written->HasError()) << written->GetError();

  auto read = con.Query("SELECT count(*), sum(n), max(label) FROM read_parquet('" + file + "')");
  ASSERT_FALSE(read->HasError()) << read->GetError();
  EXPECT_EQ(read->GetValue(0, 0).GetValue<int64_t>(), 1000);
  // range(1000) yields 0 to 999, which sum to 999 * 1000 / 2 = 499500.
  EXPECT_EQ(read->GetValue(1, 0).GetValue<int64_t>(), 499500);
  // Labels compare as text, where "row 999" still sorts last: it follows its own prefix "row 99".
  EXPECT_EQ(read->GetValue(2, 0).ToString(), "row 999");
  std::filesystem::remove_all(dir);
}

}  // namespace
