// A file written in the place of another keeps what its user set on the old
// one, on every road that replaces a file: its permission bits (a private
// file stays private) and, where the process may, its owner and group. A new
// file gets the usual bits from the umask. A file the process may not write
// is not replaced, as `cp` would not replace it: the road fails with one
// line naming it and the file stays as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"
#include "written_files.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

struct stat status_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

// The shell setup of `run_tn_in_shell` under which the program has no
// capability to write what its bits forbid: none is needed but by root,
// which drops them all (none when it cannot).
std::optional<std::string> without_capabilities() {
  if (::geteuid() != 0) return "true";
  if (!installed("setpriv")) return std::nullopt;
  return "exec setpriv --bounding-set=-all --inh-caps=-all \"$0\" \"$@\"";
}

struct Road {
  const char* name;
  const char* target;  // what the road replaces, in the test's folder
  std::vector<std::string> args;
};

class ReplacedFileMode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = converted_scratch_dir("replaced-file-mode", "data", "SELECT range AS i, range % 2 AS p FROM range(100)");
    const mode_t mask = ::umask(0);
    ::umask(mask);
    new_mode_ = 0666 & ~mask;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static std::vector<Road> roads() {
    const auto copy = [](const std::string& to, const std::string& options) {
      return std::vector<std::string>{"query", "data.tarnel", "-s",
                                      "COPY data TO '" + to + "' (FORMAT tarnel" + options + ")"};
    };
    return {
        {"a COPY onto a file", "x.tarnel", copy("x.tarnel", "")},
        {"a COPY onto a file without DuckDB's temporary", "x.tarnel", copy("x.tarnel", ", USE_TMP_FILE false")},
        {"convert", "data.tarnel", {"convert", "-q", "data.parquet"}},
        {"a partition replaced with OVERWRITE_OR_IGNORE", "t/p=1/data_0.tarnel",
         copy("t", ", PARTITION_BY (p), OVERWRITE_OR_IGNORE")},
    };
  }

  // The road run once, so that its target is there to be replaced.
  static void wrote(const Road& road) {
    const TnRun first = run_tn(road.args, dir_);
    ASSERT_EQ(first.status, 0) << first.err;
  }

  static inline std::string dir_;
  static inline mode_t new_mode_ = 0;
};

TEST_F(ReplacedFileMode, AReplacedFileKeepsItsBitsAndOwnerAndANewOneGetsTheUmasks) {
  for (const Road& road : roads()) {
    SCOPED_TRACE(road.name);
    const std::string target = dir_ + "/" + road.target;
    fs::remove_all(dir_ + "/t");
    fs::remove(target);
    ASSERT_NO_FATAL_FAILURE(wrote(road));
    EXPECT_EQ(status_of(target).st_mode & 07777, new_mode_);
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    // Another owner, where the test may give the file one.
    const bool chowned = ::geteuid() == 0 && ::chown(target.c_str(), 1000, 1000) == 0;
    const struct stat before = status_of(target);
    ASSERT_NO_FATAL_FAILURE(wrote(road));
    const struct stat after = status_of(target);
    EXPECT_NE(after.st_ino, before.st_ino) << "not replaced";
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    if (chowned) {
      EXPECT_EQ(after.st_uid, 1000u);
      EXPECT_EQ(after.st_gid, 1000u);
      ASSERT_EQ(::chown(target.c_str(), ::geteuid(), ::getegid()), 0);
    }
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);  // convert's target is the other roads' input
  }
}

TEST_F(ReplacedFileMode, AFileTheProcessMayNotWriteIsNotReplaced) {
  const std::optional<std::string> setup = without_capabilities();
  if (!setup) GTEST_SKIP() << "running as root, and setpriv is not installed to drop root's capabilities";
  for (const Road& road : roads()) {
    SCOPED_TRACE(road.name);
    const std::string target = dir_ + "/" + road.target;
    fs::remove_all(dir_ + "/t");
    ASSERT_NO_FATAL_FAILURE(wrote(road));
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    const std::string bytes = bytes_of(target);
    const ino_t inode = status_of(target).st_ino;
    const TnRun refused = run_tn_in_shell(*setup, road.args, dir_);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(std::string(road.target) + ": Permission denied (os error 13)"), std::string::npos)
        << refused.err;
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    const struct stat after = status_of(target);
    EXPECT_EQ(after.st_ino, inode);
    EXPECT_EQ(after.st_mode & 07777, 0444u);
    EXPECT_TRUE(bytes_of(target) == bytes);
    EXPECT_EQ(leftovers_below(dir_), std::vector<std::string>{});
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  }
}

}  // namespace
}  // namespace tarnel::tui::testing
