// DuckDB's threads may still run a statement's tasks after the runtime that
// served its files is gone (the last task of an interrupted statement, run
// after the statement's owner returned): the statement fails, the process
// does not stop.

#include <optional>

#include "read_tarnel_fixture.hpp"

namespace tarnel::sql::testing {
namespace {

// A database over a session whose runtime each test ends or replaces itself.
class RuntimeLifetimeTest : public ReadTarnelTest {
 protected:
  RuntimeLifetimeTest() : runtime(std::in_place, RuntimeOptions{2, 2}), session(make_session()) {
    with_runtime(session, runtime->handle());
    db = open_offline_database(DatabaseSettings{});
    register_tarnel(*db->instance, session);
    con = std::make_unique<duckdb::Connection>(*db);
  }

  std::optional<Runtime> runtime;
  TarnelSession session;
  std::unique_ptr<duckdb::DuckDB> db;
  std::unique_ptr<duckdb::Connection> con;
};

TEST_F(RuntimeLifetimeTest, AScanStartedAfterItsRuntimeIsGoneFails) {
  const std::string first = write_file("first", "SELECT range AS x FROM range(5000)");
  const std::string second = write_file("second", "SELECT range AS x FROM range(5000, 9000)");
  // Bound (footers read) while the runtime runs; the files' scans start later.
  auto prepared = con->Prepare("SELECT sum(x) FROM read_tarnel(['" + first + "', '" + second + "'])");
  ASSERT_FALSE(prepared->HasError()) << prepared->GetError();
  runtime.reset();
  auto result = prepared->Execute();
  ASSERT_TRUE(result->HasError());
  EXPECT_NE(result->GetError().find("the runtime has shut down; no new work starts"), std::string::npos)
      << result->GetError();
}

TEST_F(RuntimeLifetimeTest, FilesKeptOpenByARuntimeThatIsGoneOpenAgainOnTheNext) {
  // The files a first query left open read through its runtime: once that
  // runtime is gone, a query on the session's next runtime opens them anew
  // instead of failing on the old one.
  const std::string first = write_file("kept_a", "SELECT hash(range) % 1000003 AS x FROM range(200000)");
  const std::string second = write_file("kept_b", "SELECT hash(range) % 1000003 AS x FROM range(200000, 400000)");
  const std::string query = "SELECT sum(x) FROM read_tarnel(['" + first + "', '" + second + "'])";
  // Files larger than the footer's first read: their segments are read
  // through the file.
  auto before = con->Query(query);
  ASSERT_FALSE(before->HasError()) << before->GetError();
  const duckdb::Value sum = before->GetValue(0, 0);
  runtime.emplace(RuntimeOptions{2, 2});
  with_runtime(session, runtime->handle());
  auto after = con->Query(query);
  ASSERT_FALSE(after->HasError()) << after->GetError();
  EXPECT_EQ(after->GetValue(0, 0), sum);
}

}  // namespace
}  // namespace tarnel::sql::testing
