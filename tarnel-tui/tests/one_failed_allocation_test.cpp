// One allocation of the program's own fails, on a worker of its runtime,
// wherever in a command it falls (testing/fail_allocation): the command
// either ends as a failure that names the allocation (status 1 and its one
// error line; a stop naming it where nothing can carry an error) or, where
// the program got round it, succeeds with all of its data. Never a success
// with less than the data, nor another error in the allocation's place.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tarnel/testing/case_names.hpp"

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// Allocations of the command, evenly apart, each failed in a run of its own;
// the runs take worker counts in turn.
constexpr int kRuns = 60;
constexpr int kWorkerCounts[] = {1, 2, 16};

struct Command {
  std::string name;
  std::vector<std::string> args;
  std::string input;    // a file the command reads from its own directory, or none
  std::string written;  // the files it writes, as read_tarnel's glob
};

class OneFailedAllocation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::canonical(make_scratch_dir("one_failed_allocation")).string();
    // Six columns: integers, text with nulls, doubles, timestamps, booleans;
    // more than one range of row groups for the convert to read side by side.
    convert_in(dir_, "mixed",
               "SELECT i AS id, (i % 100)::INTEGER AS p, CASE WHEN i % 7 = 0 THEN NULL ELSE 'name_' || (i % 5000) END "
               "AS s, i * 0.25 AS x, TIMESTAMP '2024-01-01' + to_seconds(i) AS t, i % 3 = 0 AS b FROM range(200000) t(i)");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  void SetUp() override {
#if !defined(TARNEL_FAIL_ALLOCATION_LIBRARY)
    GTEST_SKIP() << "the sanitizer's build allocates with the sanitizer's own allocator";
#endif
  }

  // A fresh directory for one run, with the command's input.
  static std::string run_dir(const Command& command) {
    const std::string dir = fs::canonical(make_scratch_dir("one_failed_allocation_run")).string();
    if (!command.input.empty()) fs::create_hard_link(dir_ + "/" + command.input, dir + "/" + command.input);
    return dir;
  }

  static TnRun run_preloaded(const Command& command, const std::string& dir, const std::string& settings) {
#if defined(TARNEL_FAIL_ALLOCATION_LIBRARY)
    return run_tn_in_shell("export LD_PRELOAD=" TARNEL_FAIL_ALLOCATION_LIBRARY " " + settings, command.args, dir);
#else
    (void)command, (void)dir, (void)settings;
    return {};
#endif
  }

  // How many allocations the command makes.
  static long allocations(const Command& command) {
    const std::string dir = run_dir(command);
    const TnRun run = run_preloaded(command, dir, "TARNEL_TEST_ALLOCATION_COUNT=" + dir + "/count");
    EXPECT_EQ(run.status, 0) << run.err;
    long count = 0;
    std::ifstream(dir + "/count") >> count;
    fs::remove_all(dir);
    return count;
  }

  // The rows and the sum of their ids of what the command wrote in `dir`.
  static std::string written(const Command& command, const std::string& dir) {
    const TnRun run = run_tn({"query", dir_ + "/mixed.tarnel", "-s",
                              "SELECT count(*)::VARCHAR || '/' || sum(id)::VARCHAR AS c FROM read_tarnel('" +
                                  command.written + "')"},
                             dir);
    if (run.status != 0) return run.err;
    return nlohmann::json::parse(run.out)["rows"][0]["c"].get<std::string>();
  }

  static inline std::string dir_;
};

// What was wrong with how a run ended, or "".
std::string fault_of(const TnRun& run, const std::string& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".") && name.find("tmp-") != std::string::npos) return "left " + name;
  }
  static const std::regex error_line(
      "Error: (memory allocation of [0-9]+ bytes failed|.*Out of Memory Error: Failed to allocate block of [0-9]+ "
      "bytes.*)\n");
  static const std::regex stop_line("memory allocation of [0-9]+ bytes failed\n");
  switch (run.status) {
    case 1: return std::regex_match(run.err, error_line) ? "" : "another error than the allocation";
    case 101: return std::regex_match(run.err, stop_line) ? "" : "a stop that does not name the allocation";
    default: return run.status > 128 ? "signal " + std::to_string(run.status - 128) : "status " + std::to_string(run.status);
  }
}

// The commands, each a test of its own: 60 runs of one take a small share of
// the time a test may take.
class OneFailedAllocationOf : public OneFailedAllocation, public ::testing::WithParamInterface<const char*> {
 protected:
  static Command command_named(const std::string& name) {
    const Command commands[] = {
        {"convert", {"convert", "-q", "mixed.parquet"}, "mixed.parquet", "mixed.tarnel"},
        {"partitioned copy",
         {"query", dir_ + "/mixed.tarnel", "-s", "COPY (SELECT * FROM data) TO 'pm' (FORMAT tarnel, PARTITION_BY (p))"},
         "",
         "pm/*/*.tarnel"},
    };
    for (const Command& command : commands) {
      if (command.name == name) return command;
    }
    ADD_FAILURE() << "no command " << name;
    return {};
  }
};

TEST_P(OneFailedAllocationOf, EndsTheCommandOrLeavesAllItsData) {
  const Command command = command_named(GetParam());
  const std::string all = "200000/19999900000";
  const long count = allocations(command);
  ASSERT_GT(count, 0);
  for (int run = 0; run < kRuns; ++run) {
    const long failing = count * (2 * run + 1) / (2 * kRuns);
    const int workers = kWorkerCounts[run % std::size(kWorkerCounts)];
    const std::string dir = run_dir(command);
    const TnRun ended = run_preloaded(command, dir,
                                      "TARNEL_TEST_FAIL_ALLOCATION=" + std::to_string(failing) +
                                          " TARNEL_WORKER_THREADS=" + std::to_string(workers));
    const std::string label = "allocation " + std::to_string(failing) + " of " + std::to_string(count) + ", " +
                              std::to_string(workers) + " workers";
    if (ended.status == 0) {
      EXPECT_EQ(written(command, dir), all) << label;
    } else {
      EXPECT_EQ(fault_of(ended, dir), "") << label << ", status " << ended.status << ": " << ended.err;
    }
    fs::remove_all(dir);
  }
}

// A read's timer records its duration as the read's coroutine ends, where
// nothing can carry a failure on: its first recording allocates the
// sketch's bins. One that cannot leaves the duration unrecorded, never the
// program stopped (it stopped with status 101).
TEST_F(OneFailedAllocation, ATimerThatCannotRecordLeavesTheQueryItsAnswer) {
  const Command query{"query", {"query", "mixed.tarnel", "-s", "SELECT count(*)::VARCHAR || '/' || sum(id)::VARCHAR AS c "
                                                               "FROM data"},
                      "mixed.tarnel", ""};
  for (const int workers : kWorkerCounts) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    const std::string dir = run_dir(query);
    const TnRun ran = run_preloaded(query, dir,
                                    "TARNEL_TEST_FAIL_ALLOCATION_IN=TimerGuardD TARNEL_TEST_ALLOCATION_COUNT=" + dir +
                                        "/count TARNEL_WORKER_THREADS=" + std::to_string(workers));
    long count = 0;
    int failed = 0;
    std::ifstream(dir + "/count") >> count >> failed;
    EXPECT_EQ(failed, 1) << "no allocation of a timer's failed";
    EXPECT_EQ(ran.status, 0) << ran.err;
    if (ran.status == 0) {
      EXPECT_EQ(nlohmann::json::parse(ran.out)["rows"][0]["c"], "200000/19999900000");
    }
    fs::remove_all(dir);
  }
}

// What a coroutine needs to wait is made in the coroutine: an allocation of
// it that fails is the command's error. Made as the coroutine was suspended,
// where nothing can carry an exception, it stopped the program (status 101,
// the allocation's text alone). The waits failed here (by a part of their
// functions' mangled names) are ones every write makes: for the written
// bytes on a channel (`Receiver<ByteBuffer>::recv`) and for a chunk's turn
// in the sequence (`wait_turn`).
TEST_F(OneFailedAllocation, AWaitThatCannotBeMadeEndsTheCommandWithItsError) {
  const Command commands[] = {
      {"convert", {"convert", "-q", "mixed.parquet"}, "mixed.parquet", "mixed.tarnel"},
      {"copy", {"query", dir_ + "/mixed.tarnel", "-s", "COPY (SELECT * FROM data) TO 'c.tarnel' (FORMAT tarnel)"}, "", "c.tarnel"},
  };
  for (const char* wait : {"ReceiverINS_6BufferIhEEE4recv", "wait_turn"}) {
    for (const Command& command : commands) {
      for (const int workers : kWorkerCounts) {
        SCOPED_TRACE(std::string(wait) + ", " + command.name + ", " + std::to_string(workers) + " workers");
        const std::string dir = run_dir(command);
        const TnRun ran = run_preloaded(command, dir,
                                        "TARNEL_TEST_FAIL_ALLOCATION_IN=" + std::string(wait) +
                                            " TARNEL_TEST_ALLOCATION_COUNT=" + dir + "/count TARNEL_WORKER_THREADS=" +
                                            std::to_string(workers));
        long count = 0;
        int failed = 0;
        std::ifstream(dir + "/count") >> count >> failed;
        EXPECT_EQ(failed, 1) << "no allocation of the wait failed";
        EXPECT_EQ(ran.status, 1) << ran.err;
        EXPECT_TRUE(std::regex_match(ran.err, std::regex("Error: memory allocation of [0-9]+ bytes failed\n"))) << ran.err;
        EXPECT_EQ(fault_of(ran, dir), "");
        EXPECT_FALSE(fs::exists(dir + "/" + command.written));
        fs::remove_all(dir);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, OneFailedAllocationOf, ::testing::Values("convert", "partitioned copy"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return test::test_name_of(info.param);
                         });

}  // namespace
}  // namespace tarnel::tui::testing
