// COPY … TO 'x.tarnel' (FORMAT tarnel): the written file queries as its
// source did, in the same order, and a COPY that fails leaves no file and no
// temporary file behind, nor harms an earlier file at the target.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "read_tarnel_fixture.hpp"
#include "tarnel/layout/strategy/hand_over.hpp"

namespace tarnel::sql {
namespace {

using testing::kMixedRows;
using testing::LogCapture;
using testing::ReadTarnelTest;

class TarnelSinkTest : public ReadTarnelTest {
 protected:
  // The names in the scratch directory: a failed COPY must add none.
  std::vector<std::string> files_in_dir() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  duckdb::unique_ptr<duckdb::MaterializedQueryResult> copy(const std::string& select, const std::string& path,
                                                           const std::string& options = "FORMAT tarnel") {
    return con_->Query("COPY (" + select + ") TO '" + path + "' (" + options + ")");
  }

  int64_t sum_of_i(const std::string& path) {
    auto rows = con_->Query("SELECT sum(i) FROM read_tarnel('" + path + "')");
    EXPECT_FALSE(rows->HasError()) << rows->GetError();
    return rows->HasError() ? -1 : rows->GetValue(0, 0).GetValue<int64_t>();
  }

  // The mixed rows as Parquet of 2,500-row groups, `small_groups.parquet` in
  // the scratch directory: parts that are no whole number of the writer's
  // batches.
  void write_small_groups() {
    const std::string parquet = write_parquet("groups", kMixedRows);
    auto regrouped = con_->Query("COPY (FROM read_parquet('" + parquet + "')) TO '" + dir_ +
                                 "/small_groups.parquet' (FORMAT parquet, ROW_GROUP_SIZE 2500)");
    ASSERT_FALSE(regrouped->HasError()) << regrouped->GetError();
  }
};

TEST_F(TarnelSinkTest, ACopiedFileQueriesAsItsSourceInTheSameOrder) {
  const std::string source = write_file("source", kMixedRows, 3000);
  const std::string copied = dir_ + "/copied.tarnel";
  auto written = copy("SELECT * FROM read_tarnel('" + source + "')", copied);
  ASSERT_FALSE(written->HasError()) << written->GetError();
  EXPECT_EQ(written->GetValue(0, 0).GetValue<int64_t>(), 30000);

  const std::string a = "read_tarnel('" + source + "')";
  const std::string b = "read_tarnel('" + copied + "')";
  for (const char* query : {"SELECT * FROM {t}", "SELECT count(*), sum(i), max(s), min(ts), count(pair) FROM {t}",
                            "SELECT rec.b, pair FROM {t} WHERE i BETWEEN 100 AND 120"}) {
    EXPECT_EQ(differing_rows_between(query, a, b), 0u) << query;
  }
  // Rows keep the query's order: the i-th row holds i.
  auto order = con_->Query("SELECT count(*) FROM (SELECT i, row_number() OVER () - 1 AS pos FROM " + b +
                           ") WHERE i <> pos");
  ASSERT_FALSE(order->HasError()) << order->GetError();
  EXPECT_EQ(order->GetValue(0, 0).GetValue<int64_t>(), 0);
  EXPECT_EQ(files_in_dir(), (std::vector<std::string>{"copied.tarnel", "source.tarnel"}));
}

TEST_F(TarnelSinkTest, RowsReadBySeveralThreadsArriveInTheQuerysOrder) {
  // Many small row groups read by several threads: the file must still hold
  // the rows in the query's order.
  ASSERT_FALSE(con_->Query("SET threads = 8")->HasError());
  const std::string parquet = dir_ + "/groups.parquet";
  auto made = con_->Query("COPY (SELECT range AS i, 'v' || (range % 97) AS s FROM range(300000)) TO '" + parquet +
                          "' (FORMAT parquet, ROW_GROUP_SIZE 5000)");
  ASSERT_FALSE(made->HasError()) << made->GetError();
  const std::string select = "SELECT * FROM read_parquet('" + parquet + "')";
  const std::string copied = dir_ + "/copied.tarnel";

  auto written = copy(select, copied);
  ASSERT_FALSE(written->HasError()) << written->GetError();
  auto order = con_->Query("SELECT count(*), count(*) FILTER (WHERE i <> pos OR s <> 'v' || (i % 97)) FROM (SELECT i, s, "
                           "row_number() OVER () - 1 AS pos FROM read_tarnel('" + copied + "'))");
  ASSERT_FALSE(order->HasError()) << order->GetError();
  EXPECT_EQ(order->GetValue(0, 0).GetValue<int64_t>(), 300000);
  EXPECT_EQ(order->GetValue(1, 0).GetValue<int64_t>(), 0);
}

// DuckDB's threads read the parts of a query side by side and the file
// takes their rows in the query's order: the file is the same bytes at any
// number of threads, for sources whose parts are no whole number of the
// writer's batches, whose rows a filter thins, or that come one after
// another or sorted.
TEST_F(TarnelSinkTest, TheFileIsTheSameBytesWhateverTheNumberOfThreads) {
  ASSERT_NO_FATAL_FAILURE(write_small_groups());
  const std::string tarnel = write_file("source", kMixedRows, 3000);
  const std::string groups = "read_parquet('" + dir_ + "/small_groups.parquet')";
  struct Source {
    const char* name;
    std::string select;
    int64_t rows;
  };
  const Source sources[] = {
      {"row groups", "SELECT * FROM " + groups, 30000},
      {"filtered", "SELECT * FROM " + groups + " WHERE i % 7 <> 3 AND i % 2500 < 2000", 20571},
      {"a Tarnel file", "SELECT * FROM read_tarnel('" + tarnel + "') WHERE i % 3 <> 0", 20000},
      {"one after another", "SELECT * FROM " + groups + " UNION ALL SELECT * FROM read_tarnel('" + tarnel + "')",
       60000},
      {"sorted", "SELECT * FROM " + groups + " ORDER BY s DESC NULLS FIRST, i", 30000},
  };
  const std::string copied = dir_ + "/copied.tarnel";
  for (const Source& source : sources) {
    SCOPED_TRACE(source.name);
    // Every thread copies where every source is a scan; a sort's thread
    // hands its rows over alone.
    auto plan = con_->Query("EXPLAIN COPY (" + source.select + ") TO '" + copied + "' (FORMAT tarnel)");
    ASSERT_FALSE(plan->HasError()) << plan->GetError();
    EXPECT_EQ(plan->GetValue(1, 0).ToString().find("in order, from every thread") == std::string::npos,
              std::string(source.name) == "sorted");
    std::string first;
    for (const int threads : {1, 3, 8, 16}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads");
      ASSERT_FALSE(con_->Query("SET threads = " + std::to_string(threads))->HasError());
      auto written = copy(source.select, copied);
      ASSERT_FALSE(written->HasError()) << written->GetError();
      EXPECT_EQ(written->GetValue(0, 0).GetValue<int64_t>(), source.rows);
      std::ifstream in(copied, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (first.empty()) {
        first = bytes;
        // The rows as the query gives them on one thread, in its order.
        EXPECT_EQ(differing_rows_between("SELECT i, s, pair, rec, row_number() OVER () AS at FROM {t}",
                                         "(" + source.select + ")", "read_tarnel('" + copied + "')"),
                  0u);
      } else {
        EXPECT_TRUE(bytes == first);
      }
    }
  }
}

// DuckDB's threads read a partitioned COPY's scans side by side: every
// partition file holds its rows in the query's order and is the same bytes
// at any number of threads, flushed once or every 3,000 rows, with more
// partitions than DuckDB keeps open at once, by one key and by two. A
// union's rows reach the files as DuckDB's threads hand them over.
TEST_F(TarnelSinkTest, EveryPartitionFileIsTheSameBytesWhateverTheNumberOfThreads) {
  ASSERT_NO_FATAL_FAILURE(write_small_groups());
  const std::string tarnel = write_file("source", kMixedRows, 3000);
  const std::string groups = "read_parquet('" + dir_ + "/small_groups.parquet')";
  constexpr const char* kOneKey = "i % 113 AS p";
  constexpr const char* kTwoKeys = "i % 23 AS p, small % 7 AS q";
  // Stretches of rows of many partitions, a few of each to a chunk, of two
  // partitions, a thousand of each, and of one: DuckDB's partitioning keeps
  // the few in a buffer of their partition, and would append the many past
  // them.
  constexpr const char* kRuns = "CASE (i // 2048) % 3 WHEN 0 THEN i % 50 WHEN 1 THEN i % 2 ELSE 0 END AS p";
  // A row group with a few rows of each of many partitions, then one of a
  // single partition's rows alone, which DuckDB appends past its buffer.
  constexpr const char* kAloneAfterFew = "CASE (i // 2500) % 2 WHEN 0 THEN i % 500 ELSE 0 END AS p";
  // DuckDB's hash of a HUGEINT xors its halves: two keys of swapped halves
  // are two partitions of one hash. A few rows of each in the first chunk,
  // then 70 of one of them: DuckDB buffers them all, and would append any
  // rows of that one alone past its buffer.
  constexpr const char* kOneHash =
      "CASE WHEN i < 2028 OR i >= 2118 THEN 3::HUGEINT WHEN i < 2038 OR i >= 2048 THEN (1::HUGEINT << 64) + 2 "
      "ELSE (2::HUGEINT << 64) + 1 END AS p";
  // Its hash of an INTERVAL xors its parts alike (2 days shares their group
  // of DuckDB's hash); 1 month and 30 days, later, are one partition.
  constexpr const char* kOneIntervalHash =
      "CASE WHEN i >= 20000 THEN CASE WHEN i % 2 = 0 THEN INTERVAL 1 MONTH ELSE INTERVAL 30 DAY END "
      "WHEN i < 2028 OR i >= 2118 THEN INTERVAL 2 DAY WHEN i < 2038 OR i >= 2048 THEN INTERVAL '1 month 2 days' "
      "ELSE INTERVAL '2 months 1 day' END AS p";
  struct Case {
    const char* name;
    std::string from;
    const char* keys;
    const char* flush;
    size_t files = 0;  // where it says, one a partition
    const char* open_files = "DEFAULT";
  };
  ASSERT_FALSE(con_->Query("CREATE OR REPLACE TABLE mixed AS " + std::string(kMixedRows))->HasError());
  const Case cases[] = {
      {"row groups", groups, kOneKey, "DEFAULT"},
      {"row groups flushed often", groups, kTwoKeys, "3000"},
      {"a filtered Tarnel file", "read_tarnel('" + tarnel + "') WHERE i % 3 <> 0", kOneKey, "3000"},
      {"a table", "mixed", kTwoKeys, "DEFAULT"},
      {"runs of one partition among others", groups, kRuns, "DEFAULT"},
      {"one partition alone after a few of it", groups, kAloneAfterFew, "DEFAULT"},
      {"two keys of one hash", groups, kOneHash, "DEFAULT"},
      {"two intervals of one hash", groups, kOneIntervalHash, "DEFAULT"},
      // More partitions than files kept closed, each met all along the rows:
      // DuckDB closes them in an order the threads decide, and each goes on
      // in one file.
      {"more partitions than files kept", "(SELECT i, small FROM " + groups + ")", "i % 4200 AS p", "20000", 4200},
      // Keys DuckDB's hash takes as equal although their bits differ (-0.0
      // and 0.0, NaNs), and NULL: one partition each, in one group.
      {"float keys", groups, "CASE i % 5 WHEN 0 THEN 'NaN'::DOUBLE WHEN 1 THEN -0.0 WHEN 2 THEN 0.0 WHEN 3 THEN NULL "
       "ELSE -('NaN'::DOUBLE) END AS p", "3000"},
      {"string and date keys, two files open at once", groups,
       "'k' || (i % 37) AS p, DATE '2020-01-01' + (i % 3)::INT AS q", "3000", 0, "2"},
  };
  const std::string parts = dir_ + "/parts";
  const auto planned_in_order = [&](const std::string& select, const std::string& options) {
    auto plan = con_->Query("EXPLAIN COPY (" + select + ") TO '" + parts + "' (" + options + ")");
    EXPECT_FALSE(plan->HasError()) << plan->GetError();
    return !plan->HasError() && plan->GetValue(1, 0).ToString().find("in the query's order") != std::string::npos;
  };
  EXPECT_FALSE(planned_in_order("SELECT *, i % 113 AS p FROM " + groups + " UNION ALL SELECT *, 0 FROM mixed",
                                "FORMAT tarnel, PARTITION_BY (p)"));
  // A nested key holding a value whose parts DuckDB's hash adds up in no
  // order: its partitions are not told apart by the groups' hashes.
  EXPECT_FALSE(planned_in_order("SELECT *, {'k': (i % 7)::HUGEINT} AS p FROM " + groups,
                                "FORMAT tarnel, PARTITION_BY (p)"));
  EXPECT_TRUE(planned_in_order("SELECT *, {'k': (i % 7)::INT} AS p FROM " + groups, "FORMAT tarnel, PARTITION_BY (p)"));
  const auto files_below = [](const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      files[std::filesystem::relative(entry.path(), dir).string()] =
          std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return files;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(con_->Query(std::string("SET partitioned_write_flush_threshold = ") + c.flush)->HasError());
    ASSERT_FALSE(con_->Query(std::string("SET partitioned_write_max_open_files = ") + c.open_files)->HasError());
    const std::string select = std::string("SELECT *, ") + c.keys + " FROM (SELECT * FROM " + c.from + ")";
    const std::string options = std::string(c.keys).find(" AS q") != std::string::npos
                                    ? "FORMAT tarnel, PARTITION_BY (p, q)"
                                    : "FORMAT tarnel, PARTITION_BY (p)";
    EXPECT_TRUE(planned_in_order(select, options));
    std::map<std::string, std::string> first;
    for (const int threads : {1, 16, 3}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads");
      ASSERT_FALSE(con_->Query("SET threads = " + std::to_string(threads))->HasError());
      std::filesystem::remove_all(parts);
      auto written = copy(select, parts, options);
      ASSERT_FALSE(written->HasError()) << written->GetError();
      const std::map<std::string, std::string> files = files_below(parts);
      if (c.files) {
        EXPECT_EQ(files.size(), c.files);
      }
      if (first.empty()) {
        first = files;
        // Within each file, the rows of the query in its order.
        auto disorder = con_->Query(
            "SELECT count(*) FILTER (WHERE i <= before) FROM (SELECT i, lag(i) OVER (PARTITION BY filename "
            "ORDER BY file_row_number) AS before FROM read_tarnel('" + parts + "/**/*.tarnel'))");
        ASSERT_FALSE(disorder->HasError()) << disorder->GetError();
        EXPECT_EQ(disorder->GetValue(0, 0).GetValue<int64_t>(), 0);
        continue;
      }
      EXPECT_EQ(files.size(), first.size());
      for (const auto& [path, bytes] : first) {
        const auto found = files.find(path);
        ASSERT_NE(found, files.end()) << path;
        EXPECT_TRUE(found->second == bytes) << path << " differs";
      }
    }
  }
  ASSERT_FALSE(con_->Query("SET partitioned_write_flush_threshold = DEFAULT")->HasError());
  ASSERT_FALSE(con_->Query("SET partitioned_write_max_open_files = DEFAULT")->HasError());
}

// Rows whose first ones are so wide that all of them would hold more bytes
// than a COPY in the query's order keeps go as DuckDB's threads hand them
// over, from a table and from Parquet; the same table's narrow columns go in
// order. Either way every partition is one file of all its rows. The rows
// after the first 2,048 are narrow, so that the fixture is small.
TEST_F(TarnelSinkTest, APartitionedCopyOfWideRowsGoesAsDuckDBsThreadsHandThemOver) {
  constexpr const char* kWideFirst =
      "SELECT range AS i, range % 50 AS p, CASE WHEN range < 2048 THEN repeat('x', 4096) ELSE '' END AS s "
      "FROM range(100000)";
  ASSERT_FALSE(con_->Query(std::string("CREATE OR REPLACE TABLE wide_first AS ") + kWideFirst)->HasError());
  const std::string parquet = "read_parquet('" + write_parquet("wide_first", kWideFirst) + "')";
  struct Case {
    const char* name;
    std::string select;
    bool in_order;
  };
  const Case cases[] = {
      {"a table", "SELECT * FROM wide_first", false},
      {"Parquet", "SELECT * FROM " + parquet, false},
      {"the table's narrow columns", "SELECT i, p FROM wide_first", true},
  };
  const std::string parts = dir_ + "/parts";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = con_->Query("EXPLAIN COPY (" + c.select + ") TO '" + parts + "' (FORMAT tarnel, PARTITION_BY (p))");
    ASSERT_FALSE(plan->HasError()) << plan->GetError();
    EXPECT_EQ(plan->GetValue(1, 0).ToString().find("in the query's order") != std::string::npos, c.in_order);
    std::filesystem::remove_all(parts);
    auto written = copy(c.select, parts, "FORMAT tarnel, PARTITION_BY (p)");
    ASSERT_FALSE(written->HasError()) << written->GetError();
    auto read = con_->Query("SELECT count(*), count(DISTINCT filename), count(DISTINCT p) FROM read_tarnel('" +
                            parts + "/**/*.tarnel', hive_partitioning := true)");
    ASSERT_FALSE(read->HasError()) << read->GetError();
    EXPECT_EQ(read->GetValue(0, 0).GetValue<int64_t>(), 100000);
    EXPECT_EQ(read->GetValue(1, 0).GetValue<int64_t>(), 50);
    EXPECT_EQ(read->GetValue(2, 0).GetValue<int64_t>(), 50);
  }
}

// A partitioned COPY whose rows go in the query's order and that fails, in
// its query early or late, or in a partition's file as the rows taken are
// flushed, ends with that error at any number of threads, no thread left
// waiting its turn: the next statement runs.
TEST_F(TarnelSinkTest, APartitionedCopyInTheQuerysOrderEndsWithTheErrorOfItsQueryOrOfAFile) {
  ASSERT_NO_FATAL_FAILURE(write_small_groups());
  struct Case {
    const char* name;
    const char* key;
    const char* error;
  };
  const Case cases[] = {
      {"the query fails early", "CASE WHEN i = 700 THEN error('early') ELSE i % 13 END", "early"},
      {"the query fails late", "CASE WHEN i = 29000 THEN error('late') ELSE i % 13 END", "late"},
      // NULL and 'NULL' are one folder, met once the second's file opens.
      {"a file fails", "CASE WHEN i = 26000 THEN 'NULL' WHEN i % 97 = 0 THEN NULL ELSE (i % 5)::VARCHAR END",
       "two partitions of the COPY map to one path"},
  };
  const std::string parts = dir_ + "/parts";
  ASSERT_FALSE(con_->Query("SET partitioned_write_flush_threshold = 3000")->HasError());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string select = std::string("SELECT *, ") + c.key + " AS p FROM read_parquet('" + dir_ +
                               "/small_groups.parquet')";
    auto plan = con_->Query("EXPLAIN COPY (" + select + ") TO '" + parts + "' (FORMAT tarnel, PARTITION_BY (p))");
    ASSERT_FALSE(plan->HasError()) << plan->GetError();
    EXPECT_NE(plan->GetValue(1, 0).ToString().find("in the query's order"), std::string::npos);
    for (const int threads : {1, 16}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads");
      ASSERT_FALSE(con_->Query("SET threads = " + std::to_string(threads))->HasError());
      std::filesystem::remove_all(parts);
      auto failed = copy(select, parts, "FORMAT tarnel, PARTITION_BY (p)");
      ASSERT_TRUE(failed->HasError());
      EXPECT_NE(failed->GetError().find(c.error), std::string::npos) << failed->GetError();
      auto next = con_->Query("SELECT count(*) FROM read_parquet('" + dir_ + "/small_groups.parquet')");
      ASSERT_FALSE(next->HasError()) << next->GetError();
      EXPECT_EQ(next->GetValue(0, 0).GetValue<int64_t>(), 30000);
    }
  }
  ASSERT_FALSE(con_->Query("SET partitioned_write_flush_threshold = DEFAULT")->HasError());
}

// The steps of the file's writer hand each other units of chunks
// (`HandOverUnit`): the file is the same bytes whatever the unit, for rows
// the COPY takes from every thread in the query's order and for rows a sort
// hands over alone.
TEST_F(TarnelSinkTest, TheFileIsTheSameBytesWhateverTheHandOverUnit) {
  ASSERT_NO_FATAL_FAILURE(write_small_groups());
  const std::string groups = "read_parquet('" + dir_ + "/small_groups.parquet')";
  const std::string copied = dir_ + "/copied.tarnel";
  ASSERT_FALSE(con_->Query("SET threads = 8")->HasError());
  for (const std::string& select : {"SELECT * FROM " + groups, "SELECT * FROM " + groups + " ORDER BY s DESC NULLS FIRST, i"}) {
    SCOPED_TRACE(select);
    std::string first;
    for (const size_t unit : {8, 1, 3, 16}) {
      SCOPED_TRACE(::testing::Message() << "units of " << unit << " chunks");
      session_.replace(HandOverUnit{.chunks = unit});
      auto written = copy(select, copied);
      ASSERT_FALSE(written->HasError()) << written->GetError();
      std::ifstream in(copied, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (first.empty()) first = bytes;
      EXPECT_TRUE(bytes == first);
    }
  }
  session_.replace(HandOverUnit{});
}

// A LIMIT met stops DuckDB's threads inside their parts, which then count as
// read until every thread is done: a thread that keeps rows of later parts,
// as much as it may, and waits for an earlier one to move on must still go
// on. The rows are wide and the row groups long, so that the second of two
// threads reads ahead to the bound within the first one's part, and the
// first meets the LIMIT. Without the insertion order, a LIMIT is met by the
// threads side by side; with it, by the one thread that reads.
TEST_F(TarnelSinkTest, ACopyOfRowsALimitStopsEnds) {
  const std::string parquet = dir_ + "/wide.parquet";
  auto made = con_->Query("COPY (SELECT range AS i, repeat('x', 500) || range AS s FROM range(400000)) TO '" + parquet +
                          "' (FORMAT parquet, ROW_GROUP_SIZE 200000)");
  ASSERT_FALSE(made->HasError()) << made->GetError();
  ASSERT_FALSE(con_->Query("SET threads = 2")->HasError());
  const std::string copied = dir_ + "/limited.tarnel";
  constexpr int64_t kLimit = 150000;
  struct Case {
    bool in_order;
    int rounds;  // the threads' race decides which meets the LIMIT
  };
  for (const Case c : {Case{false, 3}, Case{true, 1}}) {
    ASSERT_FALSE(
        con_->Query(std::string("SET preserve_insertion_order = ") + (c.in_order ? "true" : "false"))->HasError());
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE(::testing::Message() << (c.in_order ? "in order" : "in any order") << ", round " << round);
      auto written = copy("SELECT * FROM read_parquet('" + parquet + "') LIMIT " + std::to_string(kLimit), copied);
      ASSERT_FALSE(written->HasError()) << written->GetError();
      EXPECT_EQ(written->GetValue(0, 0).GetValue<int64_t>(), kLimit);
      auto rows = con_->Query(
          "SELECT count(DISTINCT i), count(*) FILTER (WHERE s <> repeat('x', 500) || i), count(*) FILTER (WHERE i <> "
          "pos) FROM (SELECT *, row_number() OVER () - 1 AS pos FROM read_tarnel('" + copied + "'))");
      ASSERT_FALSE(rows->HasError()) << rows->GetError();
      EXPECT_EQ(rows->GetValue(0, 0).GetValue<int64_t>(), kLimit);
      EXPECT_EQ(rows->GetValue(1, 0).GetValue<int64_t>(), 0);
      if (c.in_order) {
        EXPECT_EQ(rows->GetValue(2, 0).GetValue<int64_t>(), 0);
      }
    }
  }
}

TEST_F(TarnelSinkTest, TheFormatFollowsTheExtensionAndEmptyResultsWriteAnEmptyFile) {
  const std::string by_name = dir_ + "/by_name.tarnel";
  auto written = con_->Query("COPY (SELECT range AS i FROM range(10)) TO '" + by_name + "'");
  ASSERT_FALSE(written->HasError()) << written->GetError();
  EXPECT_EQ(sum_of_i(by_name), 45);

  const std::string empty = dir_ + "/empty.tarnel";
  auto none = copy("SELECT range AS i, 'x' AS s FROM range(10) WHERE range > 100", empty);
  ASSERT_FALSE(none->HasError()) << none->GetError();
  EXPECT_EQ(none->GetValue(0, 0).GetValue<int64_t>(), 0);
  auto rows = con_->Query("SELECT count(*) FROM read_tarnel('" + empty + "')");
  ASSERT_FALSE(rows->HasError()) << rows->GetError();
  EXPECT_EQ(rows->GetValue(0, 0).GetValue<int64_t>(), 0);
}

TEST_F(TarnelSinkTest, AFailedCopyLeavesNothingBehindAndKeepsTheEarlierFile) {
  const std::string target = dir_ + "/target.tarnel";
  ASSERT_FALSE(copy("SELECT range AS i FROM range(10)", target)->HasError());
  const std::vector<std::string> before = files_in_dir();

  // The query fails after many batches have been written.
  const char* failing = "SELECT CASE WHEN range = 150000 THEN error('stopped on purpose') ELSE range END AS i "
                        "FROM range(200000)";
  for (const std::string& path : {target, dir_ + "/fresh.tarnel"}) {
    auto failed = copy(failing, path);
    ASSERT_TRUE(failed->HasError()) << path;
    EXPECT_NE(failed->GetError().find("stopped on purpose"), std::string::npos) << failed->GetError();
    EXPECT_EQ(files_in_dir(), before) << path;
  }
  EXPECT_EQ(sum_of_i(target), 45);
  // The failed COPY let go of DuckDB's tmp_<name> with its query: the next one has it.
  ASSERT_FALSE(copy("SELECT range AS i FROM range(5)", target)->HasError());
  EXPECT_EQ(sum_of_i(target), 10);
}

TEST_F(TarnelSinkTest, OnlyACompletedFileIsLoggedAsWritten) {
  const std::string done = dir_ + "/done.tarnel";
  std::vector<std::string> lines;
  {
    const LogCapture log(spdlog::level::info);
    EXPECT_FALSE(copy("SELECT range AS i FROM range(10)", done)->HasError());
    EXPECT_TRUE(copy("SELECT CASE WHEN range = 5 THEN error('stopped') ELSE range END AS i FROM range(10)",
                     dir_ + "/failed.tarnel")
                    ->HasError());
    lines = log.lines();
  }
  EXPECT_EQ(lines, std::vector<std::string>{"tarnel_sql::persistent::sink: Successfully written file path=" + done + "\n"});
}

// A COPY … PARTITION_BY closes its files while it goes on: it ends once
// every file is complete, and a file that fails to close fails the COPY,
// wherever it stood among the others, leaving no temporary file. Small files
// close many at once; large ones few, so that the COPY waits on the oldest
// while it goes on. A partition's rows go to one file, also when DuckDB,
// past its bound on open files, closes the partition's file and opens
// another when more of its rows come (DuckDB's flush every 2,048 rows makes
// every partition come back).
TEST_F(TarnelSinkTest, APartitionedCopyEndsWhenEveryFileIsCompleteOrFails) {
  struct Case {
    const char* name;
    uint64_t rows;
    uint64_t partitions;
    const char* more_columns;
    std::vector<std::string> blocked;
    uint64_t flush_rows = 0;  // DuckDB's own when 0
  };
  const Case cases[] = {
      {"small", 20000, 200, "", {"p=0", "p=123", "p=199"}},
      // More rows times columns than the closing files may hold between them.
      {"large", 192000, 64, ", range AS a, range AS b, range AS c, range AS d, range AS e, range AS f, range AS g",
       {"p=0", "p=40"}},
      {"reopened", 12000, 150, ", range * 0.5 AS x, CASE WHEN range % 3 = 0 THEN NULL ELSE range % 11 END AS n",
       {"p=0", "p=75", "p=149"}, 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string flush = c.flush_rows ? std::to_string(c.flush_rows) : "DEFAULT";
    ASSERT_FALSE(con_->Query("SET partitioned_write_flush_threshold = " + flush)->HasError());
    // The strings are kept apart from DuckDB's buffers, which it fills again
    // after handing them over.
    const std::string rows = "SELECT range AS i, range % " + std::to_string(c.partitions) +
                             " AS p, 'v-' || range AS s" + c.more_columns + " FROM range(" + std::to_string(c.rows) + ")";
    const std::string parts = dir_ + "/parts_" + c.name;
    ASSERT_FALSE(copy(rows, parts, "FORMAT tarnel, PARTITION_BY (p)")->HasError());
    auto read = con_->Query("SELECT count(*), sum(i), count(DISTINCT p), count(DISTINCT filename), "
                            "count(*) FILTER (WHERE s <> 'v-' || i OR p <> i % " +
                            std::to_string(c.partitions) + ") FROM read_tarnel('" + parts + "/*/*.tarnel')");
    ASSERT_FALSE(read->HasError()) << read->GetError();
    EXPECT_EQ(read->GetValue(0, 0).ToString(), std::to_string(c.rows));
    EXPECT_EQ(read->GetValue(1, 0).ToString(), std::to_string(c.rows * (c.rows - 1) / 2));
    EXPECT_EQ(read->GetValue(2, 0).ToString(), std::to_string(c.partitions));
    const auto files_under = [](const std::string& dir) {
      size_t files = 0;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) files += entry.is_regular_file();
      return files;
    };
    const size_t files = files_under(parts);
    EXPECT_EQ(files, c.partitions);
    EXPECT_EQ(read->GetValue(3, 0).ToString(), std::to_string(files));
    EXPECT_EQ(read->GetValue(4, 0).ToString(), "0");
    // The rows DuckDB writes as Parquet, in at least as many files.
    const std::string parquet = dir_ + "/parquet_" + c.name;
    ASSERT_FALSE(copy(rows, parquet, "FORMAT parquet, PARTITION_BY (p)")->HasError());
    EXPECT_GE(files_under(parquet), files);
    EXPECT_EQ(differing_rows_between("SELECT * FROM {t}", "read_tarnel('" + parts + "/*/*.tarnel')",
                                     "read_parquet('" + parquet + "/*/*.parquet')"),
              0u);

    // A directory where one partition's file must go: that file is refused.
    for (const std::string& blocked : c.blocked) {
      const std::string target = dir_ + "/blocked_" + c.name + "_" + blocked.substr(2);
      std::filesystem::create_directories(target + "/" + blocked + "/data_0.tarnel");
      auto failed = copy(rows, target, "FORMAT tarnel, PARTITION_BY (p), OVERWRITE_OR_IGNORE");
      ASSERT_TRUE(failed->HasError()) << blocked;
      EXPECT_NE(failed->GetError().find("Failed to create ObjectStoreWrite: "), std::string::npos) << failed->GetError();
      EXPECT_NE(failed->GetError().find("is a directory, not a regular file"), std::string::npos) << failed->GetError();
      EXPECT_NE(failed->GetError().find(target + "/" + blocked + "/data_0.tarnel"), std::string::npos)
          << failed->GetError();
      for (const auto& entry : std::filesystem::recursive_directory_iterator(target)) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
      }
    }
  }
}

// Asked for the files it wrote, DuckDB names each file it opened; a
// partition's file that it closes and opens again (it keeps at most a
// hundred open) continues the one kept for the partition, and no file is made
// at the name it opened. The answer names the files written and no other:
// one a partition, as without RETURN_FILES.
TEST_F(TarnelSinkTest, APartitionedCopysListOfFilesNamesTheFilesWritten) {
  ASSERT_FALSE(con_->Query("SET partitioned_write_flush_threshold = 2048")->HasError());
  const std::string rows = "SELECT range AS i, range % 150 AS p FROM range(6000)";
  auto files_below = [](const std::string& dir) {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      if (entry.is_regular_file()) found.insert(entry.path().string());
    }
    return found;
  };
  const std::string plain = dir_ + "/unlisted";
  auto unlisted = copy(rows, plain, "FORMAT tarnel, PARTITION_BY (p)");
  ASSERT_FALSE(unlisted->HasError()) << unlisted->GetError();
  const std::string parts = dir_ + "/listed";
  auto copied = copy(rows, parts, "FORMAT tarnel, PARTITION_BY (p), RETURN_FILES true");
  ASSERT_FALSE(copied->HasError()) << copied->GetError();
  EXPECT_EQ(copied->GetValue(0, 0).GetValue<int64_t>(), 6000);
  std::set<std::string> listed;
  const duckdb::Value files = copied->GetValue(1, 0);
  for (const duckdb::Value& file : duckdb::ListValue::GetChildren(files)) listed.insert(file.ToString());
  EXPECT_EQ(listed, files_below(parts));
  EXPECT_EQ(files_below(parts).size(), 150u);
  EXPECT_EQ(files_below(plain).size(), 150u);
  EXPECT_EQ(sum_of_i(parts + "/*/*.tarnel"), int64_t{6000} * 5999 / 2);
}

// DuckDB names a partition's folder by the text of its values, in which NULL
// and the string 'NULL' are alike: such a COPY fails, naming the path, rather
// than let one partition's file replace the other's. A partitioned COPY that
// fails leaves nothing of it, not even the files it finished before, and
// keeps what stood in its folder before.
TEST_F(TarnelSinkTest, APartitionedCopyThatFailsLeavesNothingOfIt) {
  struct Case {
    const char* name;
    std::string select;
    std::string by;
    std::string error;  // after the target's path, where it starts with '/'
  };
  const Case cases[] = {
      {"null and its name", "SELECT * FROM (VALUES (NULL, 1), ('NULL', 2)) t(s, v)", "s",
       "two partitions of the COPY map to one path, {target}/s=NULL/data_0.tarnel"},
      {"in a second column", "SELECT * FROM (VALUES (1, NULL, 1), (2, 'x', 2), (1, 'NULL', 3)) t(a, s, v)", "a, s",
       "two partitions of the COPY map to one path, {target}/a=1/s=NULL/data_0.tarnel"},
      // The first of the two was written long before the second came.
      {"after many files", "SELECT CASE range WHEN 0 THEN NULL WHEN 29999 THEN 'NULL' ELSE (range % 300)::VARCHAR END "
                           "AS s, range AS v FROM range(30000)", "s",
       "two partitions of the COPY map to one path, {target}/s=NULL/data_0.tarnel"},
      {"a query failing late", "SELECT range % 300 AS s, CASE WHEN range = 29000 THEN error('stopped on purpose') "
                               "ELSE range END AS v FROM range(30000)", "s", "stopped on purpose"},
  };
  // DuckDB flushes and closes partition files as it goes.
  ASSERT_FALSE(con_->Query("SET partitioned_write_flush_threshold = 2048")->HasError());
  ASSERT_FALSE(con_->Query("SET partitioned_write_max_open_files = 2")->HasError());
  const std::string earlier = dir_ + "/earlier";
  ASSERT_FALSE(copy("SELECT 'kept' AS s, range AS i FROM range(10)", earlier, "FORMAT tarnel, PARTITION_BY (s)")
                   ->HasError());
  const auto entries_under = [this] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) names.push_back(entry.path());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = entries_under();
  for (const Case& c : cases) {
    for (const std::string& target : {dir_ + "/fresh", earlier}) {
      SCOPED_TRACE(std::string(c.name) + " into " + target);
      auto failed = copy(c.select, target, "FORMAT tarnel, PARTITION_BY (" + c.by + "), OVERWRITE_OR_IGNORE");
      ASSERT_TRUE(failed->HasError());
      std::string error = c.error;
      if (const size_t at = error.find("{target}"); at != std::string::npos) error.replace(at, 8, target);
      EXPECT_NE(failed->GetError().find(error), std::string::npos) << failed->GetError();
      EXPECT_EQ(entries_under(), before);
    }
  }
  EXPECT_EQ(sum_of_i(earlier + "/s=kept/data_0.tarnel"), 45);
}

// A failed COPY removes what it wrote itself, and only that: not a file put
// over one of its files since (as another COPY into the folder would), not
// a folder or file that stood there before, and not the file that took the
// place of an earlier one, which would leave neither. Each partition's file
// is committed when the next partition's rows come (one file open at once);
// the query fails while the sixth partition's file is being written.
TEST_F(TarnelSinkTest, APartitionedCopyThatFailsRemovesOnlyWhatItWrote) {
  namespace fs = std::filesystem;
  const std::string target = dir_ + "/parts";
  fs::create_directories(target + "/k=3");  // the user's, empty
  fs::create_directories(target + "/k=2");
  std::ofstream(target + "/k=2/data_0.tarnel") << "the user's file";
  fs::create_directories(target + "/k=4");
  std::ofstream(target + "/k=4/mine.txt") << "the user's other file";
  const std::string another = dir_ + "/another.tarnel";
  std::ofstream(another) << "another COPY's file";

  // At the row that fails the query: the first partition's file is replaced first.
  con_->CreateVectorizedFunction(
      "replace_and_stop", {duckdb::LogicalType::BIGINT}, duckdb::LogicalType::BIGINT,
      [&](duckdb::DataChunk& args, duckdb::ExpressionState&, duckdb::Vector& result) {
        for (duckdb::idx_t row = 0; row < args.size(); ++row) {
          if (args.GetValue(0, row).GetValue<int64_t>() != 6 * 2048) continue;
          if (::rename(another.c_str(), (target + "/k=1/data_0.tarnel").c_str()) != 0) {
            throw duckdb::InvalidInputException("the first partition's file was not there to replace");
          }
          throw duckdb::InvalidInputException("stopped on purpose");
        }
        result.Reference(args.data[0]);
      });
  ASSERT_FALSE(con_->Query("SET threads = 1")->HasError());
  ASSERT_FALSE(con_->Query("SET partitioned_write_flush_threshold = 2048")->HasError());
  ASSERT_FALSE(con_->Query("SET partitioned_write_max_open_files = 1")->HasError());
  auto failed = copy("SELECT range // 2048 + 1 AS k, replace_and_stop(range) AS i FROM range(7 * 2048)", target,
                     "FORMAT tarnel, PARTITION_BY (k), OVERWRITE_OR_IGNORE");
  ASSERT_TRUE(failed->HasError());
  ASSERT_NE(failed->GetError().find("stopped on purpose"), std::string::npos) << failed->GetError();

  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(target)) left.push_back(fs::relative(entry.path(), target));
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"k=1", "k=1/data_0.tarnel", "k=2", "k=2/data_0.tarnel", "k=3", "k=4",
                                            "k=4/mine.txt"}));
  const auto text_of = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(text_of(target + "/k=1/data_0.tarnel"), "another COPY's file");
  EXPECT_EQ(text_of(target + "/k=4/mine.txt"), "the user's other file");
  // The user's file was replaced by the second partition's.
  EXPECT_EQ(sum_of_i(target + "/k=2/data_0.tarnel"), int64_t{2048} * (2048 + 4095) / 2);
}

// DuckDB keeps a prepared COPY's bind data across its executions: each
// execution keeps its own record of what it wrote. A second execution may
// write the first one's paths again, and one that fails never removes the
// files of an earlier execution, nor fails the next one. (DuckDB keeps a
// failed execution's open files until the statement runs again or goes: its
// own files go then.)
TEST_F(TarnelSinkTest, EachExecutionOfAPreparedCopyRemovesOnlyWhatItWrote) {
  ASSERT_FALSE(con_->Query("SET partitioned_write_flush_threshold = 2048")->HasError());
  ASSERT_FALSE(con_->Query("SET partitioned_write_max_open_files = 2")->HasError());
  ASSERT_FALSE(con_->Query("CREATE TABLE rows_to_copy (p BIGINT, i BIGINT, fails BOOLEAN)")->HasError());
  const std::string target = dir_ + "/prepared";
  // Without parameters, which would have DuckDB bind the statement again for each execution.
  auto prepared = con_->Prepare("COPY (SELECT p, CASE WHEN fails THEN error('stopped on purpose') ELSE i END AS i "
                                "FROM rows_to_copy) TO '" + target +
                                "' (FORMAT tarnel, PARTITION_BY (p), OVERWRITE_OR_IGNORE)");
  ASSERT_FALSE(prepared->HasError()) << prepared->GetError();
  const auto entries = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(target)) {
      names.push_back(std::filesystem::relative(entry.path(), target));
    }
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> first = {"p=0", "p=0/data_0.tarnel", "p=1", "p=1/data_0.tarnel", "p=2",
                                          "p=2/data_0.tarnel"};
  std::vector<std::string> both = first;
  for (const char* p : {"p=3", "p=3/data_0.tarnel", "p=4", "p=4/data_0.tarnel", "p=5", "p=5/data_0.tarnel"}) {
    both.push_back(p);
  }
  struct Step {
    int first_partition;  // of three
    bool fails;           // late, after some of its files are written
    std::vector<std::string> kept;
  };
  const Step steps[] = {
      {0, false, first},
      {0, false, first},  // the same paths again
      {3, true, first},
      {3, false, both},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE("partitions from " + std::to_string(step.first_partition) + (step.fails ? ", failing" : ""));
    auto filled = con_->Query("DELETE FROM rows_to_copy; INSERT INTO rows_to_copy SELECT range % 3 + " +
                              std::to_string(step.first_partition) + ", range, " + (step.fails ? "range = 29000" : "false") +
                              " FROM range(30000)");
    ASSERT_FALSE(filled->HasError()) << filled->GetError();
    auto executed = prepared->Execute();
    if (step.fails) {
      ASSERT_TRUE(executed->HasError());
      EXPECT_NE(executed->GetError().find("stopped on purpose"), std::string::npos) << executed->GetError();
    } else {
      ASSERT_FALSE(executed->HasError()) << executed->GetError();
    }
    const std::vector<std::string> now = entries();
    EXPECT_TRUE(std::includes(now.begin(), now.end(), step.kept.begin(), step.kept.end()))
        << ::testing::PrintToString(now);
    EXPECT_EQ(sum_of_i(target + "/p=[012]/*.tarnel"), int64_t{30000} * 29999 / 2);
  }
  prepared.reset();
  EXPECT_EQ(entries(), both);
  EXPECT_EQ(sum_of_i(target + "/*/*.tarnel"), int64_t{2} * 30000 * 29999 / 2);
}

// Without an overwrite option a COPY … PARTITION_BY needs its folder empty.
// What a failed execution of a prepared one left there goes before the next
// execution looks, on few threads (a scan) as on all (a union).
TEST_F(TarnelSinkTest, APreparedPartitionedCopyThatFailedLeavesTheNextOneAnEmptyFolder) {
  ASSERT_FALSE(con_->Query("SET partitioned_write_flush_threshold = 2048")->HasError());
  ASSERT_FALSE(con_->Query("CREATE TABLE rows_to_copy (p BIGINT, i BIGINT, fails BOOLEAN)")->HasError());
  const std::string rows = "SELECT p, CASE WHEN fails THEN error('stopped on purpose') ELSE i END AS i FROM rows_to_copy";
  const std::pair<const char*, std::string> queries[] = {
      {"scan", rows},
      {"union", rows + " UNION ALL SELECT 0, 0 WHERE false"},
  };
  for (const auto& [name, query] : queries) {
    SCOPED_TRACE(name);
    const std::string target = dir_ + "/" + name;
    auto prepared = con_->Prepare("COPY (" + query + ") TO '" + target + "' (FORMAT tarnel, PARTITION_BY (p))");
    ASSERT_FALSE(prepared->HasError()) << prepared->GetError();
    for (const bool fails : {true, false}) {
      auto filled = con_->Query(std::string("DELETE FROM rows_to_copy; INSERT INTO rows_to_copy SELECT range % 3, "
                                            "range, ") + (fails ? "range = 29000" : "false") + " FROM range(30000)");
      ASSERT_FALSE(filled->HasError()) << filled->GetError();
      auto executed = prepared->Execute();
      ASSERT_EQ(executed->HasError(), fails) << executed->GetError();
    }
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(target)) {
      if (entry.is_regular_file()) files.push_back(std::filesystem::relative(entry.path(), target));
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"p=0/data_0.tarnel", "p=1/data_0.tarnel", "p=2/data_0.tarnel"}));
    EXPECT_EQ(sum_of_i(target + "/*/*.tarnel"), int64_t{30000} * 29999 / 2);
  }
}

TEST_F(TarnelSinkTest, ACopyOntoItsOwnSourceReadsItWhole) {
  // The source is replaced only by the final rename, after every row was read.
  const std::string path = write_file("self", "SELECT range AS i FROM range(100000)", 5000);
  auto written = copy("SELECT i * 2 AS i FROM read_tarnel('" + path + "')", path);
  ASSERT_FALSE(written->HasError()) << written->GetError();
  EXPECT_EQ(sum_of_i(path), 9999900000);
  EXPECT_EQ(files_in_dir(), std::vector<std::string>{"self.tarnel"});
}

// In a transaction that the caller began, nothing commits once the COPY
// has ended: its file is in place as the COPY ends, for the rest of the
// transaction to read, and stays whether that commits or rolls back (as
// the files of a partitioned COPY do, and DuckDB's own writers' files). A
// COPY whose query fails there leaves the earlier file.
TEST_F(TarnelSinkTest, ACopyInATransactionBegunByTheCallerIsInPlaceAsItEnds) {
  struct Case {
    const char* label;
    const char* name;
    bool earlier_file;
    const char* options;
  };
  const Case cases[] = {
      {"onto a file, by DuckDB's tmp_<name>", "onto.tarnel", true, "FORMAT tarnel"},
      {"onto a file, by the sink's own rename", "renamed.tarnel", true, "FORMAT tarnel, USE_TMP_FILE false"},
      {"onto a new name", "new.tarnel", false, "FORMAT tarnel"},
  };
  for (const Case& each : cases) {
    for (const char* end : {"COMMIT", "ROLLBACK"}) {
      SCOPED_TRACE(std::string(each.label) + ", then " + end);
      const std::string target = dir_ + "/" + each.name;
      std::filesystem::remove(target);
      if (each.earlier_file) {
        ASSERT_FALSE(copy("SELECT range AS i FROM range(10)", target)->HasError());
      }
      const std::vector<std::string> before = files_in_dir();
      ASSERT_FALSE(con_->Query("BEGIN")->HasError());
      auto failed = copy("SELECT CASE WHEN range = 3 THEN error('stopped on purpose') ELSE range END AS i "
                         "FROM range(5)",
                         target, each.options);
      ASSERT_TRUE(failed->HasError());
      ASSERT_FALSE(con_->Query("ROLLBACK")->HasError());
      EXPECT_EQ(files_in_dir(), before);
      if (each.earlier_file) {
        EXPECT_EQ(sum_of_i(target), 45);
      }

      ASSERT_FALSE(con_->Query("BEGIN")->HasError());
      auto written = copy("SELECT range AS i FROM range(5)", target, each.options);
      ASSERT_FALSE(written->HasError()) << written->GetError();
      EXPECT_EQ(sum_of_i(target), 10);
      auto ended = con_->Query(end);
      ASSERT_FALSE(ended->HasError()) << ended->GetError();
      EXPECT_EQ(sum_of_i(target), 10);
      std::vector<std::string> after = before;
      if (!each.earlier_file) after.insert(std::lower_bound(after.begin(), after.end(), each.name), each.name);
      EXPECT_EQ(files_in_dir(), after);
    }
  }
}

// Names as long as a folder allows are written, and the temporary beside
// each takes a shorter name. DuckDB replaces a file by way of its own
// `tmp_<name>` (its Parquet writer too), which leaves room for names of 251
// bytes; USE_TMP_FILE false leaves the replacing to the sink's own rename.
TEST_F(TarnelSinkTest, TargetNamesOfTheLongestLengthsAreWritten) {
  struct Case {
    const char* label;
    size_t length;
    std::string options;
    std::vector<int> rows;  // of each COPY in turn: the second replaces the first's file
  };
  const Case cases[] = {
      {"255 bytes", 255, "FORMAT tarnel", {10}},
      {"251 bytes, replaced by way of tmp_", 251, "FORMAT tarnel", {10, 20}},
      {"255 bytes, replaced in place", 255, "FORMAT tarnel, USE_TMP_FILE false", {10, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = std::string(c.length - 7, 'n') + ".tarnel";
    const std::string path = dir_ + "/" + name;
    for (int rows : c.rows) {
      auto written = copy("SELECT range AS i FROM range(" + std::to_string(rows) + ")", path, c.options);
      ASSERT_FALSE(written->HasError()) << written->GetError();
      EXPECT_EQ(sum_of_i(path), rows * (rows - 1) / 2);
      EXPECT_EQ(files_in_dir(), std::vector<std::string>{name});
    }
    std::filesystem::remove(path);
  }
}

// Two COPYs onto one file from two connections of one process: the second
// cannot have DuckDB's tmp_<name>, which the first holds while it waits for
// its rows (from a FIFO), and fails at once; the first then writes the file.
TEST_F(TarnelSinkTest, TwoCopiesOfOneProcessOntoOneFileAreKeptApart) {
  const std::string target = dir_ + "/one.tarnel";
  const std::string fifo = dir_ + "/rows.csv";
  ASSERT_FALSE(copy("SELECT range AS i FROM range(10)", target)->HasError());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  duckdb::Connection first_connection(*db_);
  std::string first_error = "not run";
  std::atomic<bool> first_ended{false};
  std::thread first([&] {
    auto written = first_connection.Query("COPY (SELECT * FROM read_csv('" + fifo +
                                          "', columns = {'i': 'BIGINT'}, header = false, auto_detect = false)) TO '" +
                                          target + "' (FORMAT tarnel)");
    first_error = written->HasError() ? written->GetError() : "";
    first_ended = true;
  });
  // Each wait ends when the first does, whatever it did.
  while (!std::filesystem::exists(dir_ + "/tmp_one.tarnel") && !first_ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto second = copy("SELECT 42 AS i", target);
  // The first reads its rows and ends.
  int writer = -1;
  while ((writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && !first_ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (writer >= 0) {
    EXPECT_EQ(::write(writer, "7\n8\n", 4), 4);
    ::close(writer);
  }
  first.join();
  ASSERT_TRUE(second->HasError());
  EXPECT_NE(second->GetError().find("Could not set lock on file \"" + dir_ + "/tmp_one.tarnel\": another writer holds it"),
            std::string::npos)
      << second->GetError();
  EXPECT_EQ(first_error, "");
  EXPECT_EQ(sum_of_i(target), 15);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/tmp_one.tarnel"));
}

// Every COPY, whichever operator of ours runs it, is DuckDB's COPY in a
// profile.
TEST_F(TarnelSinkTest, AProfileNamesEveryCopyAsDuckDBsOwn) {
  const std::string rows =
      "SELECT * FROM read_parquet('" + write_parquet("rows", "SELECT range AS i, range % 7 AS p FROM range(100000)") +
      "')";
  const std::string copies[] = {
      "COPY (" + rows + ") TO '" + dir_ + "/one.tarnel' (FORMAT tarnel)",
      "COPY (" + rows + ") TO '" + dir_ + "/parts' (FORMAT tarnel, PARTITION_BY (p))",
      "COPY (SELECT p, sum(i) AS s FROM (" + rows + ") GROUP BY p) TO '" + dir_ +
          "/sums' (FORMAT tarnel, PARTITION_BY (p))",
  };
  for (const std::string& copy : copies) {
    SCOPED_TRACE(copy);
    auto profile = con_->Query("EXPLAIN ANALYZE " + copy);
    ASSERT_FALSE(profile->HasError()) << profile->GetError();
    const std::string text = profile->GetValue(1, 0).ToString();
    EXPECT_NE(text.find("COPY_TO_FILE"), std::string::npos) << text;
    EXPECT_EQ(text.find("EXTENSION"), std::string::npos) << text;
  }
}

TEST_F(TarnelSinkTest, AskingForNoFileCompressionIsAccepted) {
  for (const char* kind : {"'uncompressed'", "'none'"}) {
    const std::string path = dir_ + "/plain.tarnel";
    auto written = copy("SELECT range AS i FROM range(10)", path, std::string("FORMAT tarnel, COMPRESSION ") + kind);
    ASSERT_FALSE(written->HasError()) << written->GetError();
    EXPECT_EQ(sum_of_i(path), 45) << kind;
  }
}

// The session's settings of DuckDB's Arrow export (DuckDB's own extension
// types, list views, 64-bit offsets) change nothing a COPY writes.
TEST_F(TarnelSinkTest, TheSessionsArrowSettingsChangeNothingWritten) {
  const std::string select =
      "SELECT range AS i, (range * 1000000000000)::HUGEINT AS h, md5(range::VARCHAR)::UUID AS u, "
      "[range, NULL] AS l, {'s': repeat('v', range % 20), 'j': '{}'::JSON} AS st FROM range(10000)";
  const std::string plain = dir_ + "/plain.tarnel";
  ASSERT_FALSE(copy(select, plain)->HasError());
  for (const char* setting : {"arrow_lossless_conversion = true", "arrow_output_list_view = true",
                              "arrow_large_buffer_size = true", "produce_arrow_string_view = false"}) {
    SCOPED_TRACE(setting);
    ASSERT_FALSE(con_->Query(std::string("SET ") + setting)->HasError());
    const std::string path = dir_ + "/set.tarnel";
    auto written = copy(select, path);
    ASSERT_FALSE(written->HasError()) << written->GetError();
    EXPECT_EQ(differing_rows_between("SELECT *, typeof(h), typeof(u), typeof(l), typeof(st) FROM {t}",
                                     "read_tarnel('" + plain + "')", "read_tarnel('" + path + "')"),
              0u);
    ASSERT_FALSE(con_->Query(std::string("RESET ") + std::string(setting).substr(0, std::string(setting).find(' ')))
                     ->HasError());
  }
}

TEST_F(TarnelSinkTest, RefusedCopiesSayWhy) {
  struct Case {
    std::string select;
    std::string path;
    std::string options;
    std::string error;
  };
  const Case cases[] = {
      // It names the target, not the file made to learn where it is.
      {"SELECT 1 AS a", dir_ + "/no/such/dir/x.tarnel", "FORMAT tarnel",
       "Failed to create ObjectStoreWrite: Object store error: Cannot open file \"" + dir_ + "/no/such/dir/x.tarnel\""},
      {"SELECT 1 AS a", dir_ + "/x.tarnel", "FORMAT tarnel, COMPRESSION 'zstd'",
       "Tarnel does not support file level compression."},
      {"SELECT 1 AS a", dir_ + "/x.tarnel", "FORMAT tarnel, ROW_GROUP_SIZE 10",
       "Unrecognized option for COPY TO Tarnel: "},
      {"SELECT union_value(k := 1) AS u", dir_ + "/x.tarnel", "FORMAT tarnel",
       "Failed to derive Tarnel DType from writer schema: "},
  };
  const std::vector<std::string> before = files_in_dir();
  for (const Case& c : cases) {
    auto failed = copy(c.select, c.path, c.options);
    ASSERT_TRUE(failed->HasError()) << c.select;
    EXPECT_NE(failed->GetError().find(c.error), std::string::npos) << failed->GetError();
    EXPECT_EQ(files_in_dir(), before) << c.select;
  }
}

}  // namespace
}  // namespace tarnel::sql
