// The embedded database never reaches for an extension on its own, and
// DuckDB's thrown failures arrive as errors rather than exceptions.
#include <duckdb.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "tarnel/sql/offline_database.hpp"

namespace tarnel::sql {
namespace {

std::string setting(duckdb::DuckDB& db, const std::string& name) {
  duckdb::Connection con(db);
  auto result = con.Query("SELECT current_setting('" + name + "')::VARCHAR");
  EXPECT_FALSE(result->HasError()) << result->GetError();
  return result->HasError() ? "" : result->GetValue(0, 0).ToString();
}

TEST(OfflineDatabase, NeverInstallsOrLoadsExtensionsByItself) {
  for (const std::optional<uint64_t> threads : {std::optional<uint64_t>(), std::optional<uint64_t>(1)}) {
    const auto db = open_offline_database(threads);
    EXPECT_EQ(setting(*db, "autoinstall_known_extensions"), "false");
    EXPECT_EQ(setting(*db, "autoload_known_extensions"), "false");
  }
}

TEST(OfflineDatabase, BoundsItsThreadsWhenAsked) {
  EXPECT_EQ(setting(*open_offline_database(1), "threads"), "1");
  EXPECT_EQ(setting(*open_offline_database(3), "threads"), "3");
}

TEST(CatchDuckdb, ThrownFailuresBecomeTheDescribedError) {
  const auto described = [](std::string message) { return TarnelError::external("described: " + message); };
  const TarnelResult<void> thrown = catch_duckdb([] { throw duckdb::IOException("no such file"); }, described);
  ASSERT_FALSE(thrown.ok());
  EXPECT_NE(thrown.error().to_string().find("described: "), std::string::npos);
  EXPECT_NE(thrown.error().to_string().find("no such file"), std::string::npos);

  // Without a description: the exception's message as an external error.
  const TarnelResult<int> other = catch_duckdb([]() -> int { throw std::runtime_error("plain"); });
  ASSERT_FALSE(other.ok());
  EXPECT_NE(other.error().to_string().find("plain"), std::string::npos);
}

TEST(CatchDuckdb, ResultsPassThrough) {
  const TarnelResult<int> value = catch_duckdb([] { return 7; });
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, 7);

  bool ran = false;
  EXPECT_TRUE(catch_duckdb([&] { ran = true; }).ok());
  EXPECT_TRUE(ran);

  // A returned error is the caller's own, not rewritten.
  const TarnelResult<int> returned =
      catch_duckdb([]() -> TarnelResult<int> { return TarnelError::other("returned"); },
                   [](std::string) { return TarnelError::external("described"); });
  ASSERT_FALSE(returned.ok());
  EXPECT_NE(returned.error().to_string().find("returned"), std::string::npos);
  EXPECT_EQ(returned.error().to_string().find("described"), std::string::npos);
}

}  // namespace
}  // namespace tarnel::sql
