// One statement over one file in a fresh engine: what is only reachable from
// inside the program (the command line checks that the file exists first).
#include <gtest/gtest.h>

#include <filesystem>

#include <duckdb.hpp>

#include "duckdb_fixture.hpp"
#include "query_engine/execute_query.hpp"
#include "run_tn.hpp"
#include "tarnel/error/allocation_failure.hpp"
#include "tarnel/io/runtime.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/tui/launch.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

class ExecuteQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_scratch_dir("execute");
    with_runtime(session_, runtime_.handle());
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string error_of(const std::string& path, const std::string& sql) {
    auto outcome = execute_sql(session_, path, sql);
    return outcome.index() == 1 ? std::get<1>(outcome) : "";
  }

  std::string dir_;
  Runtime runtime_;
  TarnelSession session_ = make_program_session();
};

TEST_F(ExecuteQuery, PathThatDoesNotResolveIsNamedAsGiven) {
  EXPECT_EQ(error_of("nope/x.tarnel", "SELECT 1"),
            "Failed to resolve file path 'nope/x.tarnel': No such file or directory (os error 2)");
}

TEST_F(ExecuteQuery, NothingOneStatementCreatesOutlivesItsCall) {
  ASSERT_NO_FATAL_FAILURE(convert_in(dir_, "data", "SELECT 1 AS a"));
  const std::string file = dir_ + "/data.tarnel";
  EXPECT_EQ(error_of(file, "CREATE TABLE t AS SELECT a FROM data"), "");
  const std::string error = error_of(file, "SELECT * FROM t");
  EXPECT_EQ(error.rfind("SQL error: Catalog Error: Table with name t does not exist!", 0), 0u) << error;
}

// The browser runs many statements in one process: an allocation that
// failed in an earlier one is not the error of a later one whose error
// DuckDB left without words.
TEST_F(ExecuteQuery, OnlyAFailedAllocationOfItsOwnCutsAStatementsError) {
  ASSERT_NO_FATAL_FAILURE(convert_in(dir_, "data", "SELECT 1 AS a"));
  const std::string file = dir_ + "/data.tarnel";
  remember_failed_allocation(2000000000);  // as the allocator records an earlier statement's
  EXPECT_EQ(error_of(file, "SELECT error('')"), "Query execution error: Invalid Input Error: ");
}

TEST_F(ExecuteQuery, DataShowsTheRowNumberButSelectStarDoesNot) {
  ASSERT_NO_FATAL_FAILURE(convert_in(dir_, "data", "SELECT range * 10 AS a FROM range(5)"));
  const std::string file = dir_ + "/data.tarnel";
  auto numbered = execute_sql(session_, file, "SELECT file_row_number, a FROM data WHERE file_row_number IN (1, 3)");
  ASSERT_EQ(numbered.index(), 0u) << std::get<1>(numbered);
  auto& rows = *std::get<0>(numbered).rows;
  ASSERT_EQ(rows.RowCount(), 2u);
  EXPECT_EQ(rows.GetValue(0, 0).GetValue<int64_t>(), 1);
  EXPECT_EQ(rows.GetValue(1, 1).GetValue<int64_t>(), 30);
  auto all = execute_sql(session_, file, "SELECT * FROM DATA");
  ASSERT_EQ(all.index(), 0u) << std::get<1>(all);
  EXPECT_EQ(std::get<0>(all).rows->ColumnCount(), 1u);
}

}  // namespace
}  // namespace tarnel::tui::testing
