/*
 * Opens a DuckDB instance for each test and ties it to a Tarnel session and an I/O runtime, which
 * the file writers here use as well. Test data starts as a SELECT: its rows leave DuckDB as Arrow
 * batches, become Tarnel arrays of a chosen chunk length and are written under a directory that
 * goes away with the fixture. A test then runs one query text over both the file and a native
 * table, and the rows that differ are counted in SQL. A test must create the native table itself
 * before it compares.
 */
#pragma once
// A DuckDB instance with read_tarnel registered, and Tarnel files written
// from the rows of DuckDB queries, for tests that compare answers with
// DuckDB's own over the same rows.

#include <gtest/gtest.h>

#include <duckdb.hpp>
#include <duckdb/common/arrow/arrow_appender.hpp>
#include <duckdb/common/arrow/arrow_converter.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <tarnel/testing/log_capture.hpp>
#include <spdlog/spdlog.h>

#include <tarnel/array/arrow/c_array.hpp>
#include <tarnel/array/arrow/c_schema.hpp>
#include <tarnel/array/arrow/dtype_from_arrow.hpp>
#include <tarnel/array/arrow/session.hpp>
#include <tarnel/btrblocks/builder.hpp>
#include <tarnel/file/strategy/write_strategy.hpp>
#include <tarnel/file/writer/file_writer.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>
#include <tarnel/io/std_file.hpp>
#include <tarnel/encodings/builtin_session.hpp>
#include <tarnel/layout/encoding.hpp>

#include "tarnel/sql/offline_database.hpp"
#include "tarnel/sql/register.hpp"

namespace tarnel::sql::testing {

// Rows of every common kind, with nulls, for round trips through files.
inline constexpr const char* kMixedRows = R"(
  SELECT range::BIGINT AS i,
         (range % 1000)::INTEGER AS small,
         CASE WHEN range % 7 = 0 THEN NULL ELSE range * 1.5 END AS d,
         CASE WHEN range % 5 = 0 THEN NULL ELSE 'value ' || (range % 997) END AS s,
         TIMESTAMP '2020-01-01' + INTERVAL (range) SECOND AS ts,
         DATE '2000-01-01' + (range % 3000)::INTEGER AS day,
         range % 3 = 0 AS flag,
         (range / 7)::DECIMAL(12, 2) AS price,
         CASE WHEN range % 11 = 0 THEN NULL ELSE [range, range + 1] END AS pair,
         {'a': range, 'b': 'x' || (range % 10)} AS rec
  FROM range(30000))";

// The strategy a file is written by: canonical arrays, the default schemes
// (null: the writer's own), or the compact ones.
inline LayoutStrategyRef strategy_named(const std::string& name) {
  if (name == "canonical") return WriteStrategyBuilder().with_compressor(btrblocks::CompressorBuilder()).build();
  if (name == "compact") {
    return WriteStrategyBuilder()
        .with_compressor(btrblocks::with_compact_schemes(btrblocks::default_scheme_list()))
        .build();
  }
  // Any other name ends here too, and write_chunks turns the null into a plain
  // WriteStrategyBuilder's strategy.
  return nullptr;
}

inline TarnelSession make_session() {
  return builtin_session();
}

inline std::string temp_dir() {
  const char* base = std::getenv("TARNEL_TEST_TMPDIR");
  // The process id keeps test programs that run at the same time apart. Fixtures within one
  // process share the path, one after another.
  std::string dir = std::string(base ? base : "/tmp") + "/read_tarnel_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  return dir;
}

using ::tarnel::testing::LogCapture;

// GoogleTest constructs a new fixture for each test, so every test has its own database object,
// connection and session.
class ReadTarnelTest : public ::testing::Test {
 protected:
  ReadTarnelTest() {
    db_ = open_offline_database(DatabaseSettings{});
    con_ = std::make_unique<duckdb::Connection>(*db_);
    // The members are initialised before this body runs, so the runtime exists here. The session
    // gets its handle before it is passed on to DuckDB.
    with_runtime(session_, runtime_.handle());
    register_tarnel(*db_->instance, session_);
  }
  ~ReadTarnelTest() override { std::filesystem::remove_all(dir_); }

  // The rows of `select` as a Parquet file, for comparing with DuckDB's own reader.
  std::string write_parquet(const std::string& name, const std::string& select) {
    const std::string path = dir_ + "/" + name + ".parquet";
    auto copied = con_->Query("COPY (" + select + ") TO '" + path + "' (FORMAT parquet)");
    // GoogleTest's ASSERT macros need a function that returns void. These helpers return values,
    // so they use EXPECT, which records the failure and carries on.
    EXPECT_FALSE(copied->HasError()) << copied->GetError();
    return path;
  }

  // Writes the rows of `select` as a Tarnel file in chunks of `chunk_rows`,
  // with the default strategy or, where given, `strategy`.
  std::string write_file(const std::string& name, const std::string& select, uint64_t chunk_rows = 8192,
                         LayoutStrategyRef strategy = nullptr) {
    auto result = con_->Query(select);
    EXPECT_FALSE(result->HasError()) << result->GetError();
    ArrowSchema c_schema{};
    duckdb::ArrowConverter::ToArrowSchema(&c_schema, result->types, result->names, result->client_properties);
    auto schema = arrow::import_schema(&c_schema);
    EXPECT_TRUE(schema.ok());
    auto arrow_session = session_.get_or_insert_default<ArrowSession>();
    auto dtype = dtype_from_arrow_schema(*arrow_session, schema->fields());
    EXPECT_TRUE(dtype.ok()) << dtype.error().to_string();

    std::vector<TarnelResult<ArrayRef>> chunks;
    // Finalize uses an appender up, so each batch needs a new one; the optional lets emplace
    // replace it in place.
    std::optional<duckdb::ArrowAppender> appender;
    appender.emplace(result->types, chunk_rows, result->client_properties, duckdb::unordered_map<duckdb::idx_t, const duckdb::shared_ptr<duckdb::ArrowTypeExtensionData>>{});
    uint64_t filled = 0;
    auto flush = [&] {
      ArrowArray batch = appender->Finalize();
      auto imported = arrow::import_array(&batch, schema->struct_type());
      EXPECT_TRUE(imported.ok()) << imported.error().to_string();
      // The result is stored with any error still inside and travels in the stream given to the
      // writer.
      chunks.push_back(arrow_session->import_record_batch(*imported, schema->fields()));
      appender.emplace(result->types, chunk_rows, result->client_properties, duckdb::unordered_map<duckdb::idx_t, const duckdb::shared_ptr<duckdb::ArrowTypeExtensionData>>{});
      filled = 0;
    };
    while (auto chunk = result->Fetch()) {
      if (chunk->size() == 0) break;
      duckdb::idx_t at = 0;
      while (at < chunk->size()) {
        // Takes what the DuckDB chunk still has or what the batch still needs, whichever is less.
        // With chunk_rows 5000 and DuckDB chunks of 2048 rows, it takes 2048, 2048 and 904,
        // flushes, and the other 1144 rows start the next batch. chunk_rows must be above zero, or
        // the loop never advances.
        const auto take = std::min<duckdb::idx_t>(chunk->size() - at, chunk_rows - filled);
        appender->Append(*chunk, at, at + take, chunk->size());
        at += take;
        filled += take;
        if (filled == chunk_rows) flush();
      }
    }
    // The last batch may be shorter. A query without rows leaves no chunks at all, which is why
    // the type is passed to write_chunks separately.
    if (filled > 0) flush();
    return write_chunks(name, *dtype, std::move(chunks), std::move(strategy));
  }

  // Writes `chunks` of the table type `dtype` as a Tarnel file, with the
  // default strategy or, where given, `strategy`.
  std::string write_chunks(const std::string& name, const DType& dtype, std::vector<TarnelResult<ArrayRef>> chunks,
                           LayoutStrategyRef strategy = nullptr) {
    const std::string path = dir_ + "/" + name + ".tarnel";
    auto target = LocalFileWrite::create(path, runtime_.handle());
    EXPECT_TRUE(target.ok());
    auto options = TarnelWriteOptions(session_).with_strategy(strategy ? std::move(strategy) : WriteStrategyBuilder().build());
    auto written = block_on(runtime_.handle(),
                            std::move(options).write(**target, array_stream_of(dtype, std::move(chunks))));
    EXPECT_TRUE(written.ok()) << written.error().to_string();
    // Commit comes after the write has finished, and both are waited for, so a query may open the
    // path as soon as it is returned.
    auto committed = block_on(runtime_.handle(), (*target)->commit());
    EXPECT_TRUE(committed.ok());
    return path;
  }

  // Rows of `query` over `table` that differ between the two sources, both ways.
  uint64_t differing_rows(const std::string& query_on_x, const std::string& native, const std::string& path) {
    return differing_rows_between(query_on_x, "read_tarnel('" + path + "')", native);
  }

  // The same between any two sources that `{t}` stands for.
  uint64_t differing_rows_between(const std::string& query_on_x, const std::string& a, const std::string& b) {
    const std::string over_a = replace(query_on_x, a);
    const std::string over_b = replace(query_on_x, b);
    // EXCEPT ALL respects duplicates: a row found twice on one side and once on the other counts
    // as one difference, which plain EXCEPT would hide. A row with one changed value counts twice,
    // once each way. Row order is not compared, and two empty answers count as equal.
    auto diff = con_->Query("SELECT count(*) FROM ((" + over_a + ") EXCEPT ALL (" + over_b + ")) UNION ALL "
                           "SELECT count(*) FROM ((" + over_b + ") EXCEPT ALL (" + over_a + "))");
    EXPECT_FALSE(diff->HasError()) << diff->GetError();
    // A failed query must not look like agreement, so it returns a count that no expectation of
    // zero accepts.
    if (diff->HasError()) return UINT64_MAX;
    return diff->GetValue(0, 0).GetValue<uint64_t>() + diff->GetValue(0, 1).GetValue<uint64_t>();
  }

  static std::string replace(std::string text, const std::string& table) {
    // Replaces every mark, searching from the start each time, so the table text must not itself
    // contain the mark.
    for (size_t at = text.find("{t}"); at != std::string::npos; at = text.find("{t}")) text.replace(at, 3, table);
    return text;
  }

  // Members are destroyed in reverse order: the connection before its database, then the session,
  // and last the runtime they were set up with.
  Runtime runtime_{RuntimeOptions{4, 4}};
  TarnelSession session_ = make_session();
  std::unique_ptr<duckdb::DuckDB> db_;
  std::unique_ptr<duckdb::Connection> con_;
  std::string dir_ = temp_dir();
};

}  // namespace tarnel::sql::testing
