// `tn` under a limit on descriptors (soft and hard, as `ulimit -n` sets
// them) far below the files it reads or writes: a glob over more files than
// the limit reads every one of them, and a partitioned COPY writes every
// partition, each as one file, with the query's rows.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

TEST(DescriptorLimit, AGlobOverMoreFilesThanTheLimitAnswersRight) {
  const std::string dir = converted_scratch_dir("descriptor_limit", "one", "SELECT i FROM range(100) t(i)");
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) fs::copy_file(dir + "/one.tarnel", dir + "/part_" + std::to_string(i) + ".tarnel");
  const TnRun query = run_tn_limited("-n 128",
                                     {"query", "one.tarnel", "-s",
                                      "SELECT count(*)::VARCHAR || ' ' || sum(i)::VARCHAR || ' ' || "
                                      "count(DISTINCT filename)::VARCHAR AS answer FROM read_tarnel('" + dir +
                                          "/part_*.tarnel')"},
                                     dir);
  EXPECT_EQ(query.status, 0) << query.err;
  EXPECT_NE(query.out.find("\"answer\": \"30000 1485000 300\""), std::string::npos) << query.out << query.err;
  fs::remove_all(dir);
}

// Files under `dir`, by the folder they are in.
std::map<std::string, int> files_by_folder(const std::string& dir) {
  std::map<std::string, int> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) ++files[entry.path().parent_path().filename().string()];
  }
  return files;
}

// Rows, partitions and a hash of every value, as one text.
std::string summary_of(const std::string& dir, const std::string& from) {
  const TnRun run = run_tn({"query", "one.tarnel", "-s",
                            "SELECT count(*)::VARCHAR || ' ' || count(DISTINCT p)::VARCHAR || ' ' || "
                            "sum(hash(i, p::BIGINT, s))::VARCHAR AS answer FROM " + from},
                           dir);
  EXPECT_EQ(run.status, 0) << run.err;
  return run.out;
}

// Several workers, each partition's rows spread over the whole query: every
// partition's file is under way at once. Large partitions each start a
// writer before their last rows come; more partitions than DuckDB keeps open
// make it close and reopen each partition's file many times.
TEST(DescriptorLimit, APartitionedCopyWritesEachPartitionAsOneFile) {
  struct Case {
    const char* name;
    const char* rows;
    int partitions;
  };
  const Case cases[] = {
      {"40 partitions of 9,000 rows", "SELECT i, i % 40 AS p, 'v' || (i % 97) AS s FROM range(360000) t(i)", 40},
      {"400 partitions of 300 rows", "SELECT i, hash(i) % 400 AS p, 'v' || (i % 97) AS s FROM range(120000) t(i)",
       400},
  };
  const std::string dir = converted_scratch_dir("descriptor_limit_copy", "one", "SELECT 1 AS x");
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  ASSERT_EQ(::setenv("TARNEL_WORKER_THREADS", "8", 1), 0);
  for (const Case& c : cases) {
    const std::string out = dir + "/out";
    fs::remove_all(out);
    const TnRun copy = run_tn_limited(
        "-n 64",
        {"query", "one.tarnel", "-s",
         "COPY (" + std::string(c.rows) + ") TO '" + out + "' (FORMAT tarnel, PARTITION_BY (p))"},
        dir);
    EXPECT_EQ(copy.status, 0) << c.name << ": " << copy.err;
    const std::map<std::string, int> files = files_by_folder(out);
    EXPECT_EQ(files.size(), static_cast<size_t>(c.partitions)) << c.name;
    for (const auto& [folder, count] : files) EXPECT_EQ(count, 1) << c.name << ": " << folder;
    EXPECT_EQ(summary_of(dir, "read_tarnel('" + out + "/*/*.tarnel')"), summary_of(dir, "(" + std::string(c.rows) + ")"))
        << c.name;
  }
  ASSERT_EQ(::unsetenv("TARNEL_WORKER_THREADS"), 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnel::tui::testing
