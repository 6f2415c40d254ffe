// A COPY to one file of rows that DuckDB reads on many threads at once (a
// Parquet or Tarnel file, filtered or not): the file holds the rows of the
// same query over a source DuckDB reads on one thread (`range`) in their
// order, and is the same bytes whatever the number of the runtime's workers
// or of the processors the process may use. A query that fails part way
// leaves the earlier file as it was and nothing beside it.
#include <gtest/gtest.h>

#include <sched.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tarnel/testing/case_names.hpp"

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"
#include "written_files.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kRows = 40000;

// The rows, strings long and short, and nulls.
std::string rows_of(const std::string& source) {
  return "SELECT i AS id, 'v' || (i % 7) AS name, CASE WHEN i % 11 = 0 THEN NULL ELSE hash(i) % 1000 END AS spread, "
         "'a longer text of row ' || hash(i) AS text, i / 3.0 AS ratio FROM " +
         source;
}

class CopyReadByManyThreads : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = converted_scratch_dir("copy-many-threads", "small", "SELECT 1 AS one");
    // Row groups that are no whole number of the writer's batches.
    write_parquet(dir_ + "/data.parquet", rows_of("range(" + std::to_string(kRows) + ") r(i)"), "ROW_GROUP_SIZE 3000");
    const TnRun converted = run_tn({"convert", "-q", "data.parquet"}, dir_);
    ASSERT_EQ(converted.status, 0) << converted.err;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // `tn query` running `statement` on the first `processors` of the
  // processors the test may use (none: all of them; DuckDB keeps its threads,
  // which then take turns), with TARNEL_WORKER_THREADS at `workers` (none: a
  // worker a processor).
  static TnRun query(const std::string& statement, int processors = 0, const char* workers = nullptr) {
    cpu_set_t all;
    EXPECT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    if (processors > 0) {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < processors; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
          CPU_SET(cpu, &some);
          ++taken;
        }
      }
      EXPECT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
    }
    if (workers) ::setenv("TARNEL_WORKER_THREADS", workers, 1);
    TnRun run = run_tn({"query", "small.tarnel", "-s", statement}, dir_);
    ::unsetenv("TARNEL_WORKER_THREADS");
    EXPECT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
    return run;
  }

  // `sql` over `out.tarnel`: its answer.
  static std::string read_out(const std::string& sql) {
    const TnRun read = run_tn({"query", "out.tarnel", "-s", sql}, dir_);
    EXPECT_EQ(read.status, 0) << read.err;
    return read.out;
  }

  // What `out.tarnel` holds: its rows, and those whose id is not above the
  // one before them in the file.
  static std::string rows_and_disorder() {
    return read_out(
        "SELECT count(*) AS n, count(*) FILTER (WHERE id <= before) AS disorder FROM "
        "(SELECT id, lag(id) OVER (ORDER BY file_row_number) AS before FROM data)");
  }

  // A hash of `out.tarnel`'s rows in the file's order.
  static std::string rows_hash() {
    return read_out(
        "SELECT count(*) AS n, hash(string_agg(id || name || coalesce(spread, -1) || text || ratio, ',' ORDER BY "
        "file_row_number)) AS h FROM data");
  }

  static inline std::string dir_;
};

struct Source {
  const char* name;
  const char* from;
  const char* filter;
  int rows;
};

constexpr Source kSources[] = {
    {"a Parquet file", "read_parquet('data.parquet')", "", kRows},
    {"a filtered Parquet file", "read_parquet('data.parquet')", " WHERE id % 5 <> 0 AND id % 3000 < 2900", 30960},
    {"a Tarnel file", "read_tarnel('data.tarnel')", "", kRows},
    {"no rows", "read_parquet('data.parquet')", " WHERE id < 0", 0},
};

// GoogleTest shows a source by its name.
void PrintTo(const Source& source, std::ostream* out) { *out << source.name; }

// Each source a test of its own: each is copied four times and read back.
class CopyReadByManyThreadsFrom : public CopyReadByManyThreads, public ::testing::WithParamInterface<Source> {};

TEST_P(CopyReadByManyThreadsFrom, SameBytesInTheQuerysOrderAsFromOneThread) {
  const Source& source = GetParam();
  const std::string all_rows = "range(" + std::to_string(kRows) + ") r(i)";
  struct Threads {
    int processors;
    const char* workers;
  };
  const Threads threads[] = {{0, nullptr}, {1, "1"}, {3, "7"}};
  const std::string filter = std::string(source.filter);
  const TnRun one_thread =
      query("COPY (SELECT * FROM (" + rows_of(all_rows) + ")" + filter + ") TO 'out.tarnel' (FORMAT tarnel)");
  ASSERT_EQ(one_thread.status, 0) << one_thread.err;
  const std::string read = rows_and_disorder();
  EXPECT_NE(read.find("\"n\": " + std::to_string(source.rows) + "\n"), std::string::npos) << read;
  EXPECT_NE(read.find("\"disorder\": 0,"), std::string::npos) << read;
  const std::string rows = rows_hash();
  std::string bytes;
  for (const Threads& t : threads) {
    SCOPED_TRACE(::testing::Message() << "processors " << t.processors << ", workers "
                                       << (t.workers ? t.workers : "all"));
    const TnRun copy = query(std::string("COPY (FROM ") + source.from + filter + ") TO 'out.tarnel' (FORMAT tarnel)",
                             t.processors, t.workers);
    ASSERT_EQ(copy.status, 0) << copy.err;
    EXPECT_EQ(rows_hash(), rows);
    if (bytes.empty()) bytes = bytes_of(dir_ + "/out.tarnel");
    EXPECT_TRUE(bytes_of(dir_ + "/out.tarnel") == bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Sources, CopyReadByManyThreadsFrom, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<Source>& info) {
                           return test::test_name_of(info.param.name);
                         });

TEST_F(CopyReadByManyThreads, AQueryThatFailsPartWayLeavesTheEarlierFile) {
  const TnRun earlier = query("COPY (FROM read_parquet('data.parquet') LIMIT 10) TO 'out.tarnel' (FORMAT tarnel)");
  ASSERT_EQ(earlier.status, 0) << earlier.err;
  const std::string bytes = bytes_of(dir_ + "/out.tarnel");
  for (const int processors : {1, 0}) {
    SCOPED_TRACE(::testing::Message() << "processors " << processors);
    const TnRun failed = query(
        "COPY (SELECT id, CASE WHEN id = 31000 THEN error('no row 31000') END AS e FROM read_parquet('data.parquet')) "
        "TO 'out.tarnel' (FORMAT tarnel)",
        processors);
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("no row 31000"), std::string::npos) << failed.err;
    EXPECT_TRUE(bytes_of(dir_ + "/out.tarnel") == bytes);
    EXPECT_EQ(leftovers_below(dir_), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace tarnel::tui::testing
