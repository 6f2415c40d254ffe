// A file named as a killed writer's temporary, which a statement's table
// function was bound to, stays through every clean-up of killed writers'
// leftovers in the process for as long as the statement's plan lives: a
// view's, whose scan DuckDB answers from the file's metadata; a prepared
// statement's between its preparing and its execution in later queries
// (one PREPAREd in SQL until it is deallocated), and the optimizer switched
// off, its plan's; with the optimizer's extensions switched off, every
// leftover. Once the plan is gone, the next clean-up removes the file.
#include <gtest/gtest.h>

#include <duckdb/parser/statement/logical_plan_statement.hpp>

#include <filesystem>
#include <string>

#include "read_tarnel_fixture.hpp"

namespace tarnel::sql::testing {
namespace {

namespace fs = std::filesystem;

class FilesKeptByAStatement : public ReadTarnelTest {
 protected:
  FilesKeptByAStatement() {
    fs::create_directories(dir_ + "/kept");
    fs::rename(write_parquet("source", "SELECT range AS id FROM range(10)"), leftover_);
  }

  // A COPY beside the leftover, whose clean-up removes it unless it is kept.
  void copy_beside() {
    auto copied = con_->Query("COPY (SELECT 1 AS x) TO '" + dir_ + "/kept/out.tarnel' (FORMAT tarnel)");
    EXPECT_FALSE(copied->HasError()) << copied->GetError();
  }

  const std::string leftover_ = dir_ + "/kept/.out.tarnel.tmp-9999999-0-deadbeef";
  // A COPY beside the leftover of its count, which DuckDB answers from the
  // file's metadata.
  const std::string copy_of_its_count_ = "COPY (SELECT count(*) AS n FROM read_parquet('" + leftover_ + "')) TO '" +
                                         dir_ + "/kept/out.tarnel' (FORMAT tarnel)";
};

TEST_F(FilesKeptByAStatement, AViewsFileAnsweredFromItsMetadata) {
  ASSERT_FALSE(con_->Query("CREATE VIEW v AS SELECT * FROM read_parquet('" + leftover_ + "')")->HasError());
  auto copied = con_->Query("COPY (SELECT count(*) AS n FROM v) TO '" + dir_ + "/kept/out.tarnel' (FORMAT tarnel)");
  ASSERT_FALSE(copied->HasError()) << copied->GetError();
  EXPECT_TRUE(fs::exists(leftover_));
  // The view itself keeps nothing once no statement over it lives.
  copy_beside();
  EXPECT_FALSE(fs::exists(leftover_));
}

TEST_F(FilesKeptByAStatement, APreparedStatementsFileWhileItLives) {
  auto prepared = con_->Prepare("SELECT count(*) AS n FROM read_parquet('" + leftover_ + "')");
  ASSERT_FALSE(prepared->HasError()) << prepared->GetError();
  copy_beside();
  EXPECT_TRUE(fs::exists(leftover_));
  duckdb::vector<duckdb::Value> no_parameters;
  auto counted = prepared->Execute(no_parameters, /*allow_stream_result=*/false);
  ASSERT_FALSE(counted->HasError()) << counted->GetError();
  EXPECT_EQ(counted->Cast<duckdb::MaterializedQueryResult>().GetValue(0, 0).GetValue<int64_t>(), 10);
  copy_beside();
  EXPECT_TRUE(fs::exists(leftover_));
  prepared.reset();
  copy_beside();
  EXPECT_FALSE(fs::exists(leftover_));
}

TEST_F(FilesKeptByAStatement, AFileOfAPlanTheOptimizerNeverSaw) {
  ASSERT_FALSE(con_->Query("PRAGMA disable_optimizer")->HasError());
  for (const char* query :
       {"SELECT * FROM read_parquet('READ') LIMIT 0", "SELECT count(*) AS n FROM read_parquet('READ')"}) {
    SCOPED_TRACE(query);
    std::string select = query;
    select.replace(select.find("READ"), 4, leftover_);
    auto copied = con_->Query("COPY (" + select + ") TO '" + dir_ + "/kept/out.tarnel' (FORMAT tarnel)");
    ASSERT_FALSE(copied->HasError()) << copied->GetError();
    EXPECT_TRUE(fs::exists(leftover_));
  }
}

// A statement prepared in SQL is held by the connection for the EXECUTEs
// that come later: its file stays until it is deallocated.
TEST_F(FilesKeptByAStatement, AStatementPreparedInSqlUntilItIsDeallocated) {
  ASSERT_FALSE(con_->Query("PREPARE counted AS " + copy_of_its_count_)->HasError());
  copy_beside();
  EXPECT_TRUE(fs::exists(leftover_));
  auto executed = con_->Query("EXECUTE counted");
  ASSERT_FALSE(executed->HasError()) << executed->GetError();
  EXPECT_TRUE(fs::exists(leftover_));
  ASSERT_FALSE(con_->Query("DEALLOCATE counted")->HasError());
  copy_beside();
  EXPECT_FALSE(fs::exists(leftover_));
}

// With the optimizer's extensions switched off, nothing records what the
// statement was bound to before DuckDB answers its count: while it lives,
// no leftover goes.
TEST_F(FilesKeptByAStatement, EveryLeftoverWhileAPlanOptimizedWithoutExtensionsLives) {
  ASSERT_FALSE(con_->Query("SET disabled_optimizers = 'extension'")->HasError());
  auto copied = con_->Query(copy_of_its_count_);
  ASSERT_FALSE(copied->HasError()) << copied->GetError();
  EXPECT_TRUE(fs::exists(leftover_));
  ASSERT_FALSE(con_->Query("RESET disabled_optimizers")->HasError());
  copy_beside();
  EXPECT_FALSE(fs::exists(leftover_));
}

// A plan handed to the connection as a statement, which DuckDB cannot copy,
// runs as it did without read_tarnel.
TEST_F(FilesKeptByAStatement, APlanHandedOverAsAStatementRuns) {
  duckdb::unique_ptr<duckdb::LogicalOperator> plan = con_->context->ExtractPlan("SELECT 42 AS x");
  auto ran = con_->context->Query(duckdb::make_uniq<duckdb::LogicalPlanStatement>(std::move(plan)), false);
  ASSERT_FALSE(ran->HasError()) << ran->GetError();
  EXPECT_EQ(ran->Cast<duckdb::MaterializedQueryResult>().GetValue(0, 0).GetValue<int32_t>(), 42);
}

}  // namespace
}  // namespace tarnel::sql::testing
