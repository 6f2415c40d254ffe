// A COPY … PARTITION_BY into many small files and a few large ones, of rows
// DuckDB reads on one thread (`range`) and so hands over in one order: every
// file is the same bytes whatever the number of the runtime's workers. The
// partitions are more than DuckDB keeps open at once, so that most files are
// closed and continued (kept) on the way, as over thousands of partitions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"
#include "written_files.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// 150 partitions of about 220 rows, and three of about 9,000 (past a batch
// of the writer's); timestamps, integers with nulls, strings of few values,
// doubles with two decimals.
constexpr const char* kRows =
    "SELECT CASE WHEN i % 100 < 45 THEN i % 3 ELSE 3 + (hash(i) >> 40) % 150 END AS p, "
    "TIMESTAMP '2024-01-01' + to_seconds(i * 7) AS at, "
    "CASE WHEN i % 13 = 0 THEN NULL ELSE (hash(i, 1) >> 50)::INTEGER - 100 END AS delay, "
    "'code-' || (hash(i, 2) >> 58) AS code, round((hash(i, 3) >> 44) / 100.0, 2) AS fare "
    "FROM range(60000) t(i)";

// Every file below `dir` by its path below it, with its bytes.
std::map<std::string, std::string> files_below(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), dir).string()] = bytes_of(entry.path().string());
  }
  return files;
}

TEST(PartitionedCopyBytes, SameAtEveryNumberOfWorkers) {
  const std::string dir = converted_scratch_dir("partitioned-copy-bytes", "small", "SELECT 1 AS one");
  std::map<std::string, std::string> first;
  for (const char* workers : {"1", "3", "16"}) {
    SCOPED_TRACE(::testing::Message() << "TARNEL_WORKER_THREADS=" << workers);
    const std::string out = std::string("out-") + workers;
    ::setenv("TARNEL_WORKER_THREADS", workers, 1);
    const TnRun copy = run_tn(
        {"query", "small.tarnel", "-s", "COPY (" + std::string(kRows) + ") TO '" + out + "' (FORMAT tarnel, PARTITION_BY (p))"},
        dir);
    ::unsetenv("TARNEL_WORKER_THREADS");
    ASSERT_EQ(copy.status, 0) << copy.err;
    const std::map<std::string, std::string> files = files_below(dir + "/" + out);
    EXPECT_EQ(files.size(), 153u);
    if (first.empty()) {
      first = files;
      continue;
    }
    for (const auto& [path, bytes] : first) {
      const auto found = files.find(path);
      ASSERT_NE(found, files.end()) << path;
      EXPECT_TRUE(found->second == bytes) << path << " differs";
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnel::tui::testing
