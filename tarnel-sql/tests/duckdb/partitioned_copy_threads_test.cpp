// A COPY … PARTITION_BY of scans of fewer rows than DuckDB's threads hand
// over at once runs on four of them, and writes the same rows as on all of
// them; a COPY reading more rows, whatever its filters keep, or whose last
// step is another query's (an aggregate's), keeps every thread.

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "read_tarnel_fixture.hpp"

namespace tarnel::sql {
namespace {

using testing::ReadTarnelTest;

class PartitionedCopyThreadsTest : public ReadTarnelTest {
 protected:
  PartitionedCopyThreadsTest() {
    // Each vector waits a little, so that every thread DuckDB starts takes some.
    con_->CreateVectorizedFunction(
        "thread_mark", {duckdb::LogicalType::BIGINT}, duckdb::LogicalType::BIGINT,
        [this](duckdb::DataChunk& args, duckdb::ExpressionState&, duckdb::Vector& result) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          {
            std::lock_guard lock(mutex_);
            threads_.insert(std::this_thread::get_id());
          }
          result.Reference(args.data[0]);
        });
  }

  size_t threads_seen() {
    std::lock_guard lock(mutex_);
    return std::exchange(threads_, {}).size();
  }

  std::mutex mutex_;
  std::set<std::thread::id> threads_;
};

TEST_F(PartitionedCopyThreadsTest, APartitionedCopyOfScansRunsOnFewThreads) {
  ASSERT_FALSE(con_->Query("SET threads = 8")->HasError());
  // 100 row groups, read by as many threads as DuckDB has.
  const std::string parquet = dir_ + "/groups.parquet";
  ASSERT_FALSE(con_->Query("COPY (SELECT range AS i, 'v' || (range % 13) AS s FROM range(204800)) TO '" + parquet +
                           "' (FORMAT parquet, ROW_GROUP_SIZE 2048)")
                   ->HasError());
  const std::string rows = "read_parquet('" + parquet + "')";
  // The same rows as CSV, read in small buffers by every thread; the CSV
  // reader guesses its rows from the file's size.
  const std::string csv = dir_ + "/groups.csv";
  ASSERT_FALSE(con_->Query("COPY (FROM " + rows + ") TO '" + csv + "' (FORMAT csv)")->HasError());
  const std::string guessed_rows = "read_csv('" + csv + "', buffer_size = 65536)";
  struct Case {
    const char* name;
    std::string statement;
    std::optional<size_t> threads;  // how many, where not more than four
    const char* flush_rows = "DEFAULT";  // a thread's rows that DuckDB hands over at once
  };
  const Case cases[] = {
      {"a scan", "COPY (SELECT thread_mark(i) AS i, s, i % 50 AS p FROM " + rows + ") TO '" + dir_ +
                     "/scan' (FORMAT tarnel, PARTITION_BY (p))",
       4},
      {"a filter over a scan", "COPY (SELECT thread_mark(i) AS i, s, i % 50 AS p FROM " + rows +
                                   " WHERE i % 3 <> 1) TO '" + dir_ + "/filter' (FORMAT tarnel, PARTITION_BY (p))",
       4},
      // A guess of few rows may be wrong by any factor: the four threads of
      // any COPY of few rows.
      {"a scan whose reader guesses its rows", "COPY (SELECT thread_mark(i) AS i, s, i % 50 AS p FROM " +
                                                   guessed_rows + ") TO '" + dir_ +
                                                   "/guessed' (FORMAT tarnel, PARTITION_BY (p))",
       4},
      {"an aggregate", "COPY (SELECT i % 50 AS p, sum(thread_mark(i)) AS total FROM " + rows + " GROUP BY p) TO '" +
                           dir_ + "/aggregate' (FORMAT tarnel, PARTITION_BY (p))",
       std::nullopt},
      {"a scan of more rows than the threads hand over at once",
       "COPY (SELECT thread_mark(i) AS i, s, i % 50 AS p FROM " + rows + ") TO '" + dir_ +
           "/more' (FORMAT tarnel, PARTITION_BY (p))",
       std::nullopt, "8192"},
      // DuckDB expects any filter to keep a fifth of the rows: the rows read
      // decide, here all of them.
      {"a filter over a scan of more rows than the threads hand over at once",
       "COPY (SELECT thread_mark(i) AS i, s, i % 50 AS p FROM " + rows + " WHERE i % 3 <> 1) TO '" + dir_ +
           "/more_filtered' (FORMAT tarnel, PARTITION_BY (p))",
       std::nullopt, "8192"},
      {"a filter the scan takes, over more rows than the threads hand over at once",
       "COPY (SELECT thread_mark(i) AS i, s, i % 50 AS p FROM " + rows + " WHERE s <> 'v1') TO '" + dir_ +
           "/more_scan_filtered' (FORMAT tarnel, PARTITION_BY (p))",
       std::nullopt, "8192"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(con_->Query(std::string("SET partitioned_write_flush_threshold = ") + c.flush_rows)->HasError());
    auto copied = con_->Query(c.statement);
    ASSERT_FALSE(copied->HasError()) << copied->GetError();
    const size_t threads = threads_seen();
    if (c.threads) {
      EXPECT_EQ(threads, *c.threads);
    } else {
      EXPECT_GT(threads, 4u);
    }
  }

  // The rows, as the same COPY on every thread writes them as Parquet.
  ASSERT_FALSE(con_->Query("COPY (SELECT i, s, i % 50 AS p FROM " + rows + ") TO '" + dir_ +
                           "/parquet' (FORMAT parquet, PARTITION_BY (p))")
                   ->HasError());
  EXPECT_EQ(differing_rows_between("SELECT * FROM {t}", "read_tarnel('" + dir_ + "/scan/*/*.tarnel')",
                                   "read_parquet('" + dir_ + "/parquet/*/*.parquet')"),
            0u);
  EXPECT_EQ(differing_rows_between("SELECT i, s, p FROM {t}", "read_tarnel('" + dir_ + "/filter/*/*.tarnel')",
                                   "(SELECT i, s, i % 50 AS p FROM " + rows + " WHERE i % 3 <> 1)"),
            0u);
  // One file a partition.
  auto files = con_->Query("SELECT count(DISTINCT filename) FROM read_tarnel('" + dir_ + "/scan/*/*.tarnel')");
  ASSERT_FALSE(files->HasError()) << files->GetError();
  EXPECT_EQ(files->GetValue(0, 0).ToString(), "50");
}

// Millions of rows read, still few: four threads. A filter reads every row
// and lets few reach the files, so that the files cost little.
TEST_F(PartitionedCopyThreadsTest, APartitionedCopyOfMillionsOfRowsReadStaysOnFourThreads) {
  ASSERT_FALSE(con_->Query("SET threads = 8")->HasError());
  // Eight threads handing over 1M rows each: 8M rows read are still few.
  ASSERT_FALSE(con_->Query("SET partitioned_write_flush_threshold = 1048576")->HasError());
  for (const uint64_t read : {uint64_t{4'194'305}, uint64_t{6'291'457}}) {
    SCOPED_TRACE(read);
    const std::string rows = std::to_string(read);
    const std::string parquet = dir_ + "/rows-" + rows + ".parquet";
    const std::string out = dir_ + "/copied-" + rows;
    ASSERT_FALSE(
        con_->Query("COPY (SELECT range AS i FROM range(" + rows + ")) TO '" + parquet + "' (FORMAT parquet)")
            ->HasError());
    auto copied = con_->Query("COPY (SELECT i, i % 5 AS p FROM read_parquet('" + parquet +
                              "') WHERE thread_mark(i) % 1000000 = 0) TO '" + out +
                              "' (FORMAT tarnel, PARTITION_BY (p))");
    ASSERT_FALSE(copied->HasError()) << copied->GetError();
    EXPECT_EQ(threads_seen(), 4u);
    // Every millionth row, 0 included.
    auto written = con_->Query("SELECT count(*) FROM read_tarnel('" + out + "/*/*.tarnel')");
    ASSERT_FALSE(written->HasError()) << written->GetError();
    EXPECT_EQ(written->GetValue(0, 0).GetValue<int64_t>(), static_cast<int64_t>((read - 1) / 1000000 + 1));
  }
}

}  // namespace
}  // namespace tarnel::sql
