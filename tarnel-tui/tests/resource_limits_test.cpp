// `tn` when its threads cannot start or its memory runs out: the command
// ends with one line and a status the program gives, never with the C++
// runtime's report of an uncaught exception and an abort.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// AddressSanitizer reserves terabytes of shadow memory: a program built with
// it cannot start under a limit on its address space.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSpaceLimitsWork = false;
#else
constexpr bool kAddressSpaceLimitsWork = true;
#endif

class ResourceLimits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = converted_scratch_dir("resource_limits", "data",
                                 "SELECT i AS id, 'v' || (i % 7) AS k FROM range(3000) t(i)");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static inline std::string dir_;
};

// How a run under a limit may end: as it ends without one, with a command's
// error, or with one line of a stop.
void expect_an_orderly_end(const TnRun& run, const std::string& label) {
  EXPECT_EQ(run.err.find("terminate called"), std::string::npos) << label << ": " << run.err;
  switch (run.status) {
    case 0: break;
    case 1: EXPECT_NE(("\n" + run.err).find("\nError: "), std::string::npos) << label << ": " << run.err; break;
    case 101: EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << label << ": " << run.err; break;
    // The C library ends a thread whose thread-local storage it cannot
    // allocate, with its own report; nothing the program runs can catch it.
    case 134: EXPECT_EQ(run.err.rfind("Fatal glibc error: ", 0), 0u) << label << ": " << run.err; break;
    default: ADD_FAILURE() << label << " ended with status " << run.status << ": " << run.err;
  }
}

TEST_F(ResourceLimits, ARuntimeWhoseThreadsCannotStartIsNotBuilt) {
  // Each thread's stack is as large as the stack limit: one beyond the
  // address space maps for none.
  const TnRun run = run_tn_limited("-s 200000000000", {"inspect", "data.tarnel"}, dir_);
  EXPECT_EQ(run.status, 101) << run.err;
  EXPECT_EQ(run.err, "Failed building the Runtime: mapping a thread stack: Cannot allocate memory\n");
  EXPECT_EQ(run.out, "");
}

TEST_F(ResourceLimits, TooLittleMemoryEndsEveryCommandInAnOrderlyWay) {
  if (!kAddressSpaceLimitsWork) GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
  // Not the commands that run the SQL engine (`query`, `convert`): its
  // allocator can crash when memory runs out.
  const std::vector<std::vector<std::string>> commands = {
      {"inspect", "data.tarnel"},
      {"tree", "layout", "data.tarnel"},
      {"segments", "data.tarnel"},
  };
  std::set<std::string> first_lines;
  for (const std::vector<std::string>& command : commands) {
    for (int kib = 100000; kib <= 300000; kib += 5000) {
      const TnRun run = run_tn_limited("-v " + std::to_string(kib), command, dir_);
      // Below some limit the loader cannot map the libraries: the program never starts.
      if (run.status == 127 && run.err.find("error while loading shared libraries") != std::string::npos) continue;
      const std::string label = command.front() + " under " + std::to_string(kib) + " KiB";
      expect_an_orderly_end(run, label);
      first_lines.insert(run.err.substr(0, run.err.find('\n')));
    }
  }
  // Some limits leave room for no thread at all, some for the workers but
  // not for a thread that reads.
  EXPECT_TRUE(first_lines.contains("Failed building the Runtime: mapping a thread stack: Cannot allocate memory"));
  EXPECT_TRUE(first_lines.contains("Error: no thread could start for blocking work:"));
}

}  // namespace
}  // namespace tarnel::tui::testing
