// The embedded database never reaches for an extension on its own, and
// DuckDB's thrown failures arrive as errors rather than exceptions.
#include <duckdb.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "tarnel/error/allocation_failure.hpp"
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
    const auto db = open_offline_database(DatabaseSettings{}, threads);
    EXPECT_EQ(setting(*db, "autoinstall_known_extensions"), "false");
    EXPECT_EQ(setting(*db, "autoload_known_extensions"), "false");
  }
}

TEST(OfflineDatabase, BoundsItsThreadsWhenAsked) {
  EXPECT_EQ(setting(*open_offline_database(DatabaseSettings{}, 1), "threads"), "1");
  EXPECT_EQ(setting(*open_offline_database(DatabaseSettings{}, 3), "threads"), "3");
}

// What it spills goes into a folder of its own in the temporary folder of
// its settings: /tmp where they name none, an absolute one where they name
// a relative one (DuckDB would read one beginning with `~` as the home
// folder's).
TEST(OfflineDatabase, SpillsIntoAFolderOfItsOwnInTheSettingsTemporaryFolder) {
  const std::string working = std::filesystem::current_path().string();
  const std::pair<std::string, std::string> cases[] = {
      {"", "/tmp"}, {"/var/spill", "/var/spill"}, {"~x/y", working + "/~x/y"}};
  for (const auto& [given, folder] : cases) {
    const std::string spill = setting(*open_offline_database(DatabaseSettings{.temporary_folder = given}),
                                      "temp_directory");
    EXPECT_TRUE(spill.starts_with(folder + "/.tn-spill.tmp-" + std::to_string(::getpid()) + "-")) << spill;
  }
}

TEST(CatchDuckdb, ThrownFailuresBecomeTheDescribedError) {
  const auto described = [](std::string message) { return TarnelError::external("described: " + message); };
  // DuckDB's exceptions carry their message as JSON: it is read, never shown.
  const TarnelResult<void> thrown = catch_duckdb([] { throw duckdb::IOException("no such file"); }, described);
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error().to_string(), "External error: described: IO Error: no such file");
  const TarnelResult<void> out_of_memory =
      catch_duckdb([] { throw duckdb::OutOfMemoryException("Failed to allocate block of 16 bytes (bad allocation)"); });
  ASSERT_FALSE(out_of_memory.ok());
  EXPECT_EQ(out_of_memory.error().to_string(),
            "External error: Out of Memory Error: Failed to allocate block of 16 bytes (bad allocation)");

  // Without a description: the exception's message as an external error.
  const TarnelResult<int> other = catch_duckdb([]() -> int { throw std::runtime_error("plain"); });
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().to_string(), "External error: plain");
}

// An error DuckDB could not put into words for want of memory (its JSON
// writer's or reader's failure in place of it, or nothing) is the failed
// allocation the process remembers; DuckDB's own words otherwise.
TEST(DuckdbErrorText, AnErrorLostForWantOfMemoryIsTheFailedAllocation) {
  const duckdb::ErrorData unwritten(duckdb::ExceptionType::SERIALIZATION,
                                    "Failed to write JSON string: memory allocation failed");
  const duckdb::ErrorData unread(duckdb::ExceptionType::SERIALIZATION,
                                 "Failed to parse JSON string: {\"exception_type\":\"Out of Memory\"}");
  const duckdb::ErrorData empty(duckdb::ExceptionType::INVALID, "");
  const duckdb::ErrorData conversion(duckdb::ExceptionType::CONVERSION,
                                     "Could not convert string 'Failed to write JSON string: ' to INT32");
  if (!latest_failed_allocation()) {
    EXPECT_EQ(duckdb_error_text(unwritten),
              "Serialization Error: Failed to write JSON string: memory allocation failed");
  }
  remember_failed_allocation(4224);
  for (const duckdb::ErrorData* lost : {&unwritten, &unread, &empty}) {
    EXPECT_EQ(duckdb_error_text(*lost), "memory allocation of 4224 bytes failed") << lost->Message();
  }
  EXPECT_EQ(duckdb_error_text(conversion),
            "Conversion Error: Could not convert string 'Failed to write JSON string: ' to INT32");
}

// DuckDB's own `std::bad_alloc`s (its parser's) name no size: one thrown
// past DuckDB is the failed allocation the process remembers, else one of a
// size not known, never the exception's type; one DuckDB carries in its
// error is its out-of-memory error.
TEST(DuckdbErrorText, ABareBadAllocIsAFailedAllocation) {
  const std::bad_alloc bare;
  forget_failed_allocations();
  EXPECT_EQ(duckdb_error_text(bare), "memory allocation failed");
  remember_failed_allocation(4224);
  EXPECT_EQ(duckdb_error_text(bare), "memory allocation of 4224 bytes failed");
  EXPECT_EQ(duckdb_error_text(duckdb::ErrorData(bare)), "Out of Memory Error: Allocation failure");
  // The program's own failures name theirs.
  EXPECT_EQ(duckdb_error_text(AllocationFailed(96)), "memory allocation of 96 bytes failed");
}

// An error whose JSON DuckDB could not read (for want of memory: its own
// allocator's failures are not the process's to remember) is read here, its
// words DuckDB's own, whatever failed allocation the process remembers.
TEST(DuckdbErrorText, AnErrorWhoseJsonWasNotReadIsReadOutOfIt) {
  const duckdb::ErrorData block(
      duckdb::ExceptionType::SERIALIZATION,
      "Failed to parse JSON string: {\"exception_type\":\"Out of Memory\",\"exception_message\":\"Failed to "
      "allocate block of 262144 bytes (bad allocation)\\n\\nPossible solutions:\\n* Reducing the number of "
      "threads\"}");
  const duckdb::ErrorData escapes(duckdb::ExceptionType::SERIALIZATION,
                                  "Failed to parse JSON string: {\"exception_type\":\"Invalid Input\","
                                  "\"exception_message\":\"caf\\u00e9 \\\"q\\\" \\ud83d\\ude00 a\\\\b\"}");
  const duckdb::ErrorData truncated(duckdb::ExceptionType::SERIALIZATION,
                                    "Failed to parse JSON string: {\"exception_type\":\"Out of Memory\",\"exc");
  for (const bool remembered : {false, true}) {
    if (remembered) remember_failed_allocation(4224);
    EXPECT_EQ(duckdb_error_text(block), "Out of Memory Error: Failed to allocate block of 262144 bytes (bad allocation)");
    EXPECT_EQ(duckdb_error_text(escapes), "Invalid Input Error: caf\u00e9 \"q\" \U0001F600 a\\b");
  }
  EXPECT_EQ(duckdb_error_text(truncated), "memory allocation of 4224 bytes failed");
  // The same of an exception thrown with that text, with and without its label.
  const duckdb::SerializationException thrown(block.RawMessage());
  EXPECT_EQ(duckdb_error_text(thrown), "Out of Memory Error: Failed to allocate block of 262144 bytes (bad allocation)");
  EXPECT_EQ(duckdb_error_message(thrown), "Failed to allocate block of 262144 bytes (bad allocation)");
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
