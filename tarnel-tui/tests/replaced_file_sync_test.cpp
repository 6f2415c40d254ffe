// A file that replaces another reaches the disk before the first rename that
// puts it on its way there, so that a crash leaves the old file or the whole
// new one: seen in the system calls of `tn` under strace. A file under a new
// name has nothing to lose and is not synced.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Whether the file that the first rename of `trace` moves was synced before
// it, by a sync that names the file (strace -y).
std::optional<bool> synced_before_first_rename(const std::vector<std::string>& trace) {
  static const std::regex rename(R"re(\brename(?:at2?)?\((?:AT_FDCWD, |\d+<[^>]*>, )?"([^"]*)")re");
  static const std::regex sync(R"re(\bf(?:data)?sync\(\d+<([^>]*)>)re");
  for (size_t at = 0; at < trace.size(); ++at) {
    std::smatch renamed;
    if (!std::regex_search(trace[at], renamed, rename)) continue;
    const std::string moved = fs::path(renamed[1].str()).filename();
    for (size_t before = 0; before < at; ++before) {
      std::smatch synced;
      if (std::regex_search(trace[before], synced, sync) && fs::path(synced[1].str()).filename() == moved) return true;
    }
    return false;
  }
  return std::nullopt;
}

TEST(ReplacedFileSync, AFileThatReplacesAnotherIsSyncedBeforeTheFirstRename) {
  if (!strace_installed()) GTEST_SKIP() << "strace is not installed (scripts/setup.sh installs it)";
  struct Case {
    const char* name;
    std::vector<std::string> args;  // traced; run once before when it replaces a file
    bool replaces;
  };
  const auto query = [](const std::string& sql) { return std::vector<std::string>{"query", "small.tarnel", "-s", sql}; };
  const Case cases[] = {
      // DuckDB has the file written as its tmp_x.tarnel, then moves that there.
      {"a COPY onto a file", query("COPY (SELECT range AS i FROM range(10)) TO 'x.tarnel' (FORMAT tarnel)"), true},
      {"a COPY onto a file without DuckDB's own temporary",
       query("COPY (SELECT range AS i FROM range(10)) TO 'x.tarnel' (FORMAT tarnel, USE_TMP_FILE false)"), true},
      {"a partitioned COPY onto a partition's file",
       query("COPY (SELECT 1 AS p, range AS i FROM range(10)) TO 'parts' (FORMAT tarnel, PARTITION_BY (p), "
             "OVERWRITE_OR_IGNORE)"),
       true},
      {"a convert onto a file", {"convert", "-q", "small.parquet"}, true},
      {"a COPY to a new name", query("COPY (SELECT range AS i FROM range(10)) TO 'x.tarnel' (FORMAT tarnel)"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = converted_scratch_dir("replaced-sync", "small", "SELECT range AS i FROM range(10)");
    if (c.replaces) {
      const TnRun made = run_tn(c.args, dir);
      ASSERT_EQ(made.status, 0) << made.err;
    }
    const TnRun traced = run_tn_in_shell(
        under_strace("-y -o trace.txt -e trace=fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat"), c.args, dir);
    if (traced.status != 0 && traced.err.starts_with("strace: ")) {
      fs::remove_all(dir);
      GTEST_SKIP() << "strace cannot trace here: " << traced.err;
    }
    ASSERT_EQ(traced.status, 0) << traced.err;
    const std::vector<std::string> trace = lines_of(dir + "/trace.txt");
    EXPECT_EQ(synced_before_first_rename(trace), std::optional<bool>(c.replaces)) << ::testing::PrintToString(trace);
    fs::remove_all(dir);
  }
}

// DuckDB removes the file a COPY replaces before it moves its tmp_<name>
// there, which left the name with no file for that moment: the file is
// replaced by the one rename of the file written instead, and never removed.
TEST(ReplacedFileSync, ACopyOntoAFileReplacesItByOneRename) {
  if (!strace_installed()) GTEST_SKIP() << "strace is not installed (scripts/setup.sh installs it)";
  const std::string dir = converted_scratch_dir("replaced-by-rename", "small", "SELECT range AS i FROM range(10)");
  const std::vector<std::string> copy = {"query", "small.tarnel", "-s",
                                         "COPY (SELECT range AS i FROM range(10)) TO 'x.tarnel' (FORMAT tarnel)"};
  ASSERT_EQ(run_tn(copy, dir).status, 0);
  const TnRun traced = run_tn_in_shell(under_strace("-o trace.txt -e trace=rename,renameat,renameat2,unlink,unlinkat"),
                                       copy, dir);
  const std::vector<std::string> trace = lines_of(dir + "/trace.txt");
  fs::remove_all(dir);
  if (traced.status != 0 && traced.err.starts_with("strace: ")) GTEST_SKIP() << "strace cannot trace here: " << traced.err;
  ASSERT_EQ(traced.status, 0) << traced.err;
  static const std::regex removed(R"re(\bunlink(?:at)?\((?:AT_FDCWD, )?"x\.tarnel")re");
  // The file written beside DuckDB's tmp_x.tarnel, which the COPY holds.
  static const std::regex renamed(R"re(\brename(?:at2?)?\(.*"(?:[^"]*/)?\.tmp_x\.tarnel\.tmp-[^"]*".*"x\.tarnel")re");
  const auto any = [&](const std::regex& call) {
    return std::any_of(trace.begin(), trace.end(), [&](const std::string& line) { return std::regex_search(line, call); });
  };
  EXPECT_FALSE(any(removed)) << ::testing::PrintToString(trace);
  EXPECT_TRUE(any(renamed)) << ::testing::PrintToString(trace);
}

}  // namespace
}  // namespace tarnel::tui::testing
