// What DuckDB leaves under a null row never reaches a file: a nullable
// timestamp column whose valid values are whole seconds (its parts' seconds
// fractions all zero but where a reused vector put something under a null)
// converts and copies to the same bytes each time, on one worker or many.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"
#include "written_files.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

class ValuesUnderNulls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = converted_scratch_dir("values-under-nulls", "seed", "SELECT 1 AS one");
    write_parquet(dir_ + "/ts.parquet",
                  "SELECT CASE WHEN i % 1000 = 0 THEN NULL ELSE TIMESTAMP '2020-01-01' + to_seconds(i::BIGINT) END "
                  "AS ts FROM range(50003) t(i)");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // The bytes `args` wrote at `out`, with TARNEL_WORKER_THREADS at `workers`.
  static std::string written(const std::vector<std::string>& args, const char* workers, const std::string& out) {
    ::setenv("TARNEL_WORKER_THREADS", workers, 1);
    const TnRun run = run_tn(args, dir_);
    ::unsetenv("TARNEL_WORKER_THREADS");
    EXPECT_EQ(run.status, 0) << run.err;
    return bytes_of(dir_ + "/" + out);
  }

  static inline std::string dir_;
};

TEST_F(ValuesUnderNulls, TheTimestampTableIsTheSameBytesEachTime) {
  const std::vector<std::string> convert = {"convert", "-q", "ts.parquet"};
  const std::vector<std::string> copy = {"query", "seed.tarnel", "-s",
                                         "COPY (FROM read_parquet('ts.parquet')) TO 'copied.tarnel' (FORMAT tarnel)"};
  const std::string first = written(convert, "16", "ts.tarnel");
  ASSERT_FALSE(first.empty());
  for (const char* workers : {"16", "1", "1"}) {
    SCOPED_TRACE(::testing::Message() << "convert, TARNEL_WORKER_THREADS=" << workers);
    EXPECT_TRUE(written(convert, workers, "ts.tarnel") == first);
  }
  // The same rows the same bytes, whichever road brought them.
  for (const char* workers : {"1", "16", "1", "16"}) {
    SCOPED_TRACE(::testing::Message() << "COPY, TARNEL_WORKER_THREADS=" << workers);
    EXPECT_TRUE(written(copy, workers, "copied.tarnel") == first);
  }
}

}  // namespace
}  // namespace tarnel::tui::testing
