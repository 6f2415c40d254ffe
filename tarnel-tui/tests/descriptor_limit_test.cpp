// `tn query` over a glob of more files than the process may hold open reads
// every one of them.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

TEST(DescriptorLimit, AGlobOverMoreFilesThanTheLimitAnswersRight) {
  const std::string dir = fs::canonical(make_scratch_dir("descriptor_limit")).string();
  write_parquet(dir + "/one.parquet", "SELECT i FROM range(100) t(i)");
  const TnRun convert = run_tn({"convert", "-q", "one.parquet"}, dir);
  ASSERT_EQ(convert.status, 0) << convert.err;
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) fs::copy_file(dir + "/one.tarnel", dir + "/part_" + std::to_string(i) + ".tarnel");
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit lowered = saved;
  lowered.rlim_cur = 128;  // inherited by `tn`
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const TnRun query = run_tn({"query", "one.tarnel", "-s",
                              "SELECT count(*)::VARCHAR || ' ' || sum(i)::VARCHAR || ' ' || "
                              "count(DISTINCT filename)::VARCHAR AS answer FROM read_tarnel('" + dir + "/part_*.tarnel')"},
                             dir);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(query.status, 0) << query.err;
  EXPECT_NE(query.out.find("\"answer\": \"30000 1485000 300\""), std::string::npos) << query.out << query.err;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnel::tui::testing
