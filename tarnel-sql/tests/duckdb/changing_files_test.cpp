// Files replaced while queries open them, and globs over more files than the
// process may hold open: a query reads one version of each file, whole, and
// never fewer files.

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "read_tarnel_fixture.hpp"

namespace tarnel::sql {
namespace {

using testing::ReadTarnelTest;
using ChangingFilesTest = ReadTarnelTest;

TEST_F(ChangingFilesTest, AFileRenamedOverDuringOpensIsReadWholeInOneVersion) {
  // Two versions of different sizes, put in place by turns as `tn convert`
  // does: a new name renamed over the path.
  const std::string small = write_file("small", "SELECT range AS i FROM range(1000)");
  const std::string large = write_file("large", "SELECT range * 3 AS i FROM range(50000)");
  const std::string target = dir_ + "/target.tarnel";
  std::filesystem::copy_file(small, target);
  std::atomic<bool> done = false;
  std::thread renamer([&] {
    const std::string staged = dir_ + "/staged.tarnel";
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (size_t turn = 0; !done.load() && turn < 200'000 && std::chrono::steady_clock::now() < until; ++turn) {
      if (::link((turn % 2 == 0 ? large : small).c_str(), staged.c_str()) != 0) continue;
      std::filesystem::rename(staged, target);
    }
  });
  const std::string sum_small = "499500";
  const std::string sum_large = std::to_string(uint64_t{3} * 49999 * 50000 / 2);
  size_t failures = 0;
  std::string first_failure;
  for (int open = 0; open < 300; ++open) {
    auto result = con_->Query("SELECT sum(i)::VARCHAR FROM read_tarnel('" + target + "')");
    if (result->HasError()) {
      if (failures++ == 0) first_failure = result->GetError();
      continue;
    }
    const std::string sum = result->GetValue(0, 0).ToString();
    EXPECT_TRUE(sum == sum_small || sum == sum_large) << sum;
  }
  done = true;
  renamer.join();
  EXPECT_EQ(failures, 0u) << first_failure;
}

TEST_F(ChangingFilesTest, AGlobOverMoreFilesThanTheDescriptorLimitReadsThemAll) {
  const std::string one = write_file("one", "SELECT range AS i FROM range(100)");
  constexpr size_t kFiles = 400;
  for (size_t i = 0; i < kFiles; ++i) std::filesystem::copy_file(one, dir_ + "/many_" + std::to_string(i) + ".tarnel");
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit lowered = saved;
  lowered.rlim_cur = 200;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::string answers;
  for (int query = 0; query < 2; ++query) {  // the second over the cached footers
    auto result = con_->Query("SELECT (count(*) || ' ' || sum(i) || ' ' || count(DISTINCT filename))::VARCHAR FROM "
                              "read_tarnel('" + dir_ + "/many_*.tarnel')");
    answers += result->HasError() ? result->GetError() : result->GetValue(0, 0).ToString();
    answers += "\n";
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  const std::string expected = std::to_string(kFiles * 100) + " " + std::to_string(kFiles * 4950) + " " +
                               std::to_string(kFiles) + "\n";
  EXPECT_EQ(answers, expected + expected);
}

}  // namespace
}  // namespace tarnel::sql
