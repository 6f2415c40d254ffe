// A COPY … PARTITION_BY into many small files and a few large ones: every
// file is the same bytes whatever the number of the runtime's workers, run
// after run, and holds its partition's rows in the query's order, as the
// same query over a source DuckDB reads on one thread (`range`) hands them
// over, also when DuckDB reads a Parquet or Tarnel file on many threads. The
// partitions are more than DuckDB keeps open at once, so that most files are
// closed and continued (kept) on the way, as over thousands of partitions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>

#include "tarnel/testing/case_names.hpp"

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"
#include "written_files.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// 150 partitions of about 730 rows, and three of about 30,000 (past a batch
// of the writer's), each in two halves by `q`; timestamps, integers with
// nulls, strings of few values, doubles with two decimals.
std::string rows_of(const std::string& source) {
  return "SELECT (CASE WHEN i % 100 < 45 THEN i % 3 ELSE 3 + (hash(i) >> 40) % 150 END)::BIGINT AS p, i % 2 AS q, "
         "TIMESTAMP '2024-01-01' + to_seconds(i * 7) AS at, "
         "CASE WHEN i % 13 = 0 THEN NULL ELSE (hash(i, 1) >> 50)::INTEGER - 100 END AS delay, "
         "'code-' || (hash(i, 2) >> 58) AS code, round((hash(i, 3) >> 44) / 100.0, 2) AS fare FROM " +
         source;
}

constexpr const char* kRange = "range(200000) t(i)";

// Every file below `dir` by its path below it, with its bytes.
std::map<std::string, std::string> files_below(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).string()] = bytes_of(entry.path().string());
  }
  return files;
}

class PartitionedCopyBytes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = converted_scratch_dir("partitioned-copy-bytes", "small", "SELECT 1 AS one");
    // Row groups that DuckDB's threads read side by side.
    write_parquet(dir_ + "/data.parquet", rows_of(kRange), "ROW_GROUP_SIZE 3000");
    const TnRun converted = run_tn({"convert", "-q", "data.parquet"}, dir_);
    ASSERT_EQ(converted.status, 0) << converted.err;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // The files of `COPY (query) TO 'out-<workers>' (… PARTITION_BY (keys))`
  // at `workers` of the runtime's.
  static std::map<std::string, std::string> copied(const std::string& query, const std::string& keys,
                                                   const char* workers) {
    const std::string out = std::string("out-") + workers;
    fs::remove_all(dir_ + "/" + out);
    ::setenv("TARNEL_WORKER_THREADS", workers, 1);
    const TnRun copy = run_tn(
        {"query", "small.tarnel", "-s", "COPY (" + query + ") TO '" + out + "' (FORMAT tarnel, PARTITION_BY (" + keys + "))"},
        dir_);
    ::unsetenv("TARNEL_WORKER_THREADS");
    EXPECT_EQ(copy.status, 0) << copy.err;
    return files_below(dir_ + "/" + out);
  }

  static void expect_same(const std::map<std::string, std::string>& files,
                          const std::map<std::string, std::string>& expected) {
    EXPECT_EQ(files.size(), expected.size());
    for (const auto& [path, bytes] : expected) {
      const auto found = files.find(path);
      ASSERT_NE(found, files.end()) << path;
      EXPECT_TRUE(found->second == bytes) << path << " differs";
    }
  }

  static inline std::string dir_;
};

TEST_F(PartitionedCopyBytes, SameAtEveryNumberOfWorkers) {
  std::map<std::string, std::string> first;
  for (const char* workers : {"1", "3", "16"}) {
    SCOPED_TRACE(::testing::Message() << "TARNEL_WORKER_THREADS=" << workers);
    const std::map<std::string, std::string> files = copied(rows_of(kRange), "p", workers);
    EXPECT_EQ(files.size(), 153u);
    if (first.empty()) first = files;
    expect_same(files, first);
  }
}

struct Copied {
  const char* name;
  const char* from;
  const char* keys;
};

constexpr Copied kCopies[] = {
    {"Parquet by one key", "read_parquet('data.parquet')", "p"},
    {"Parquet by two keys", "read_parquet('data.parquet')", "p, q"},
    {"Tarnel by one key", "read_tarnel('data.tarnel')", "p"},
    {"Tarnel by two keys", "read_tarnel('data.tarnel')", "p, q"},
};

// GoogleTest shows a case by its name.
void PrintTo(const Copied& copy, std::ostream* out) { *out << copy.name; }

class PartitionedCopyBytesOf : public PartitionedCopyBytes, public ::testing::WithParamInterface<Copied> {};

TEST_P(PartitionedCopyBytesOf, SameRunAfterRunInTheQuerysOrder) {
  const Copied& c = GetParam();
  const std::map<std::string, std::string> in_order = copied(rows_of(kRange), c.keys, "1");
  for (const char* workers : {"1", "1", "16", "16"}) {
    SCOPED_TRACE(::testing::Message() << "TARNEL_WORKER_THREADS=" << workers);
    expect_same(copied(std::string("FROM ") + c.from, c.keys, workers), in_order);
  }
}

INSTANTIATE_TEST_SUITE_P(Copies, PartitionedCopyBytesOf, ::testing::ValuesIn(kCopies),
                         [](const ::testing::TestParamInfo<Copied>& info) {
                           return test::test_name_of(info.param.name);
                         });

}  // namespace
}  // namespace tarnel::tui::testing
