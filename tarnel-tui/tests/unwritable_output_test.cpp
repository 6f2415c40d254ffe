// Standard output that cannot take what a command writes fails the command:
// status 1 and one error line naming the cause, whichever command it is,
// never a status 0 over a lost or cut report.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

constexpr const char* kWriteError = "Error: Io: writing to standard output: ";

class UnwritableOutput : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = converted_scratch_dir("unwritable_output", "data",
                                 "SELECT i AS id, 'name-' || i AS name, i * 0.5 AS half FROM range(2000) t(i)");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  struct Command {
    const char* name;
    Args args;
  };
  // Every road to standard output; each prints more than a 512-byte block
  // but `--version`.
  static std::vector<Command> commands() {
    return {
        {"query", {"query", "data.tarnel", "-s", "SELECT * FROM data LIMIT 100"}},
        {"segments", {"segments", "data.tarnel"}},
        {"tree layout", {"tree", "layout", "data.tarnel"}},
        {"tree layout --json", {"tree", "layout", "--json", "data.tarnel"}},
        {"tree array", {"tree", "array", "data.tarnel"}},
        {"inspect", {"inspect", "data.tarnel"}},
        {"inspect --json", {"inspect", "data.tarnel", "--json"}},
        {"--help", {"--help"}},
        {"--version", {"--version"}},
    };
  }

  static inline std::string dir_;
};

TEST_F(UnwritableOutput, EveryCommandFailsWithTheWritesCause) {
  struct Ending {
    const char* name;
    std::function<TnRun(const Args&)> run;
    const char* cause;
  };
  const Ending endings[] = {
      {"a full disk", [](const Args& args) { return run_tn_in_shell("exec >/dev/full", args, dir_); },
       "No space left on device (os error 28)"},
      {"a closed descriptor", [](const Args& args) { return run_tn_in_shell("exec >&-", args, dir_); },
       "Bad file descriptor (os error 9)"},
      // With SIGPIPE ignored the write itself fails.
      {"a pipe without a reader", [](const Args& args) { return run_tn_into_pipe("trap '' PIPE", 0, args, dir_); },
       "Broken pipe (os error 32)"},
  };
  for (const Ending& ending : endings) {
    for (const Command& command : commands()) {
      const TnRun run = ending.run(command.args);
      const std::string label = command.name + std::string(" into ") + ending.name;
      EXPECT_EQ(run.status, 1) << label << ": " << run.err;
      EXPECT_EQ(run.err, kWriteError + std::string(ending.cause) + "\n") << label;
      EXPECT_EQ(run.out, "") << label;
    }
  }
}

// The file-size limit cuts the output at the limit (SIGXFSZ is ignored, so
// the write fails instead of ending the program) and the command says so.
TEST_F(UnwritableOutput, AFileSizeLimitCutsTheOutputAndFailsTheCommand) {
  for (const Command& command : commands()) {
    if (command.args == Args{"--version"}) continue;
    const TnRun whole = run_tn(command.args, dir_);
    ASSERT_EQ(whole.status, 0) << command.name << ": " << whole.err;
    // One block of the shell's `ulimit -f`: 512 bytes.
    const TnRun cut = run_tn_in_shell("ulimit -f 1", command.args, dir_);
    ASSERT_GT(whole.out.size(), 512u) << command.name << ": nothing to cut";
    EXPECT_EQ(cut.status, 1) << command.name << ": " << cut.err;
    EXPECT_EQ(cut.err, kWriteError + std::string("File too large (os error 27)\n")) << command.name;
    EXPECT_EQ(cut.out, whole.out.substr(0, 512)) << command.name;
  }
}

// `tn query … | head -c1`: the reader leaves after the first byte, with most
// of a result larger than the pipe still to be written.
TEST_F(UnwritableOutput, AReaderThatLeavesEarly) {
  const Args query = {"query", "data.tarnel", "-s", "SELECT i FROM range(20000) t(i)"};
  struct Case {
    const char* name;
    const char* setup;
    int status;
    std::string err;
  };
  const Case cases[] = {
      // SIGPIPE at its default ends the program quietly, as it ends `cat`.
      {"SIGPIPE at its default", "", 128 + SIGPIPE, ""},
      {"SIGPIPE ignored", "trap '' PIPE", 1, kWriteError + std::string("Broken pipe (os error 32)\n")},
  };
  for (const Case& c : cases) {
    const TnRun run = run_tn_into_pipe(c.setup, 1, query, dir_);
    EXPECT_EQ(run.out, "{") << c.name;
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    EXPECT_EQ(run.err, c.err) << c.name;
  }
}

}  // namespace
}  // namespace tarnel::tui::testing
