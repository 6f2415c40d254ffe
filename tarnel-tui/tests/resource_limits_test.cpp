// `tn` when its threads cannot start or its memory runs out: the command
// ends with one line and a status the program gives, never with the C++
// runtime's report of an uncaught exception and an abort.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <tarnel/utils/parallelism.hpp>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

class ResourceLimits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = converted_scratch_dir("resource_limits", "data",
                                 "SELECT i AS id, 'v' || (i % 7) AS k FROM range(3000) t(i)");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static inline std::string dir_;
};

// A command whose runtime's first threads cannot start.
const std::string kNoRuntime =
    "Error: Failed building the Runtime: Io: mapping a thread stack: Cannot allocate memory (os error 12)";

// Whether the first line's error (after its label, "Error: " or "Error
// reading footer segments: ") comes up once only.
bool said_once(const std::string& err) {
  const size_t start = err.find_first_not_of('\n');
  if (start == std::string::npos) return true;
  const std::string first = err.substr(start, err.find('\n', start) - start);
  const size_t colon = first.find(": ");
  const std::string cause = colon == std::string::npos ? first : first.substr(colon + 2);
  return err.find(cause, err.find(cause) + cause.size()) == std::string::npos;
}

// What each of DuckDB's threads has of its memory limit at least, under a
// limit on the address space.
constexpr double kMemoryPerThread = 128 << 20;

// "80.7 MiB", as DuckDB shows a memory limit, in bytes.
double shown_bytes(const std::string& text) {
  const size_t blank = text.find(' ');
  const std::string unit = text.substr(blank + 1);
  const double scale = unit == "KiB" ? 1 << 10 : unit == "MiB" ? 1 << 20 : unit == "GiB" ? 1 << 30 : unit == "TiB" ? 0x1p40 : 1;
  return std::stod(text.substr(0, blank)) * scale;
}

// How a run under a limit may end: as it ends without one, with a command's
// error, or with one line of a stop that names what failed; never with an
// abort, a signal or the same error twice.
void expect_an_orderly_end(const TnRun& run, const std::string& label) {
  EXPECT_EQ(run.err.find("terminate called"), std::string::npos) << label << ": " << run.err;
  EXPECT_EQ(run.err.find("Fatal glibc error"), std::string::npos) << label << ": " << run.err;
  switch (run.status) {
    case 0: break;
    case 1:
      // One line, the command's error.
      EXPECT_TRUE(run.err.starts_with("Error: ")) << label << ": " << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << label << ": " << run.err;
      EXPECT_TRUE(said_once(run.err)) << label << ": " << run.err;
      break;
    case 101:
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << label << ": " << run.err;
      // A stop says what failed.
      EXPECT_NE(run.err, "uncaught exception\n") << label;
      // A task whose work failed says how.
      if (run.err.starts_with("Runtime dropped task")) {
        EXPECT_NE(run.err.find("panicked: "), std::string::npos) << run.err;
      }
      break;
    default: ADD_FAILURE() << label << " ended with status " << run.status << ": " << run.err;
  }
}

// Each thread's stack is as large as the stack limit: one beyond the address
// space maps for none. A command then fails in one line; help and version
// need no runtime and answer.
TEST_F(ResourceLimits, ARuntimeWhoseThreadsCannotStartFailsOnlyTheCommands) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"inspect", "data.tarnel"}, 1, kNoRuntime + "\n"},
      {{"query", "data.tarnel", "-s", "SELECT 1"}, 1, kNoRuntime + "\n"},
      {{"--version"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"convert", "--help"}, 0, ""},
  };
  for (const Case& c : cases) {
    const TnRun run = run_tn_limited("-s 200000000000", c.args, dir_);
    EXPECT_EQ(run.status, c.status) << c.args.front() << ": " << run.err;
    EXPECT_EQ(run.err, c.err) << c.args.front();
    EXPECT_EQ(run.out.empty(), c.status != 0) << c.args.front();
  }
}

// Below some limit the loader cannot map the libraries: the program never starts.
bool never_started(const TnRun& run) {
  return run.status == 127 && run.err.find("error while loading shared libraries") != std::string::npos;
}

TEST_F(ResourceLimits, TooLittleMemoryEndsEveryCommandInAnOrderlyWay) {
  if (!kAddressSpaceLimitsWork) GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
  const std::vector<std::vector<std::string>> commands = {
      {"inspect", "data.tarnel"},
      {"tree", "layout", "data.tarnel"},
      {"segments", "data.tarnel"},
  };
  std::set<std::string> first_lines;
  for (const std::vector<std::string>& command : commands) {
    for (int kib = 100000; kib <= 300000; kib += 5000) {
      const TnRun run = run_tn_limited("-v " + std::to_string(kib), command, dir_);
      if (never_started(run)) continue;
      const std::string label = command.front() + " under " + std::to_string(kib) + " KiB";
      expect_an_orderly_end(run, label);
      first_lines.insert(run.err.substr(0, run.err.find('\n')));
    }
  }
  // Some limits leave room for no thread at all, some for the workers but
  // not for a thread that reads.
  EXPECT_TRUE(first_lines.contains(kNoRuntime));
  EXPECT_TRUE(first_lines.contains(
      "Error: no thread could start for blocking work: Io: mapping a thread stack: Cannot allocate memory (os error 12)"));
}

// DuckDB's out-of-memory error advises settings of its own shell, which no
// option of `tn` gives: the command's error is its first line.
TEST_F(ResourceLimits, OutOfMemoryInDuckDbIsOneLineOfError) {
  if (!kAddressSpaceLimitsWork) GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
  const std::string out = make_scratch_dir("resource_limits_wide");
  // One row group of 200 MB of text: more than DuckDB's memory limit under this limit.
  write_parquet(out + "/wide.parquet", "SELECT i AS id, repeat('x', 2000) || i AS s FROM range(100000) t(i)",
                "ROW_GROUP_SIZE 100000");
  const TnRun convert = run_tn_limited("-v 250000", {"convert", "-q", "wide.parquet"}, out);
  EXPECT_EQ(convert.status, 1) << convert.err;
  EXPECT_TRUE(convert.err.starts_with("Error: Out of Memory Error: ")) << convert.err;
  EXPECT_EQ(std::count(convert.err.begin(), convert.err.end(), '\n'), 1) << convert.err;
  for (const auto& entry : fs::directory_iterator(out)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
  fs::remove_all(out);
}

// The commands that run DuckDB: its threads and its memory limit follow the
// room under the limit, so a grouping answers or ends with DuckDB's
// out-of-memory error, and a conversion leaves no temporary file.
TEST_F(ResourceLimits, TheSqlEngineFitsTheAddressSpaceItIsGiven) {
  if (!kAddressSpaceLimitsWork) GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
  const std::string settings =
      "SELECT current_setting('threads') AS threads, current_setting('memory_limit') AS memory FROM data LIMIT 1";
  int answered = 0;
  for (const int kib : {190000, 240000, 300000, 450000, 700000}) {
    const std::string limit = "-v " + std::to_string(kib);
    const std::string label = " under " + std::to_string(kib) + " KiB";
    const TnRun query = run_tn_limited(limit, {"query", "data.tarnel", "-s", "SELECT k, count(*) FROM data GROUP BY 1"}, dir_);
    if (never_started(query)) continue;
    expect_an_orderly_end(query, "query" + label);
    answered += query.status == 0 ? 1 : 0;

    const std::string out = make_scratch_dir("resource_limits_convert");
    fs::copy_file(dir_ + "/data.parquet", out + "/data.parquet");
    const TnRun convert = run_tn_limited(limit, {"convert", "-q", "data.parquet"}, out);
    expect_an_orderly_end(convert, "convert" + label);
    for (const auto& entry : fs::directory_iterator(out)) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << label << ": " << entry.path();
    }
    fs::remove_all(out);
  }
  EXPECT_GE(answered, 3);

  // DuckDB's memory limit stays within the room, its threads are fewer with
  // less of it, and each has 128 MiB of the limit: with a thread a processor
  // (16 threads, 41 MiB each, under 1,500,000 KiB) an aggregation that should
  // spill ran out of memory instead.
  std::vector<Json> shown;
  for (const int kib : {300000, 1500000}) {
    const TnRun run = run_tn_limited("-v " + std::to_string(kib), {"query", "data.tarnel", "-s", settings}, dir_);
    ASSERT_EQ(run.status, 0) << run.err;
    shown.push_back(Json::parse(run.out)["rows"][0]);
    EXPECT_LT(shown_bytes(shown.back()["memory"]), kib * 1024.0) << shown.back();
    const int threads = shown.back()["threads"].get<int>();
    if (threads > 1) {
      EXPECT_GE(shown_bytes(shown.back()["memory"]) / threads, kMemoryPerThread) << shown.back();
    }
  }
  EXPECT_LT(shown_bytes(shown[0]["memory"]), shown_bytes(shown[1]["memory"]));
  EXPECT_LE(shown[0]["threads"].get<int>(), shown[1]["threads"].get<int>());
}

// Each thread DuckDB starts maps a stack as large as the stack limit says:
// under a large one, the stacks of DuckDB's threads and its memory limit
// fit in the address space together, and a grouping answers.
TEST_F(ResourceLimits, TheSqlEngineCountsItsThreadsStacksInTheAddressSpace) {
  if (!kAddressSpaceLimitsWork) GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
  constexpr double kStack = 262144 * 1024.0;
  constexpr double kMeasuredStack = 8 << 20;
  for (const int kib : {2000000, 4000000}) {
    const TnRun run = run_tn_in_shell("ulimit -s 262144 && ulimit -v " + std::to_string(kib),
                                     {"query", "data.tarnel", "-s",
                                      "SELECT current_setting('threads') AS threads, current_setting('memory_limit') "
                                      "AS memory, (SELECT count(*) FROM (SELECT k, count(*) FROM data GROUP BY 1)) AS "
                                      "groups"},
                                     dir_);
    ASSERT_EQ(run.status, 0) << kib << ": " << run.err;
    const Json shown = Json::parse(run.out)["rows"][0];
    EXPECT_EQ(shown["groups"], 7);
    // The statement's own thread is one of them.
    const int threads = shown["threads"].get<int>();
    EXPECT_LT((threads - 1) * kStack + shown_bytes(shown["memory"]), kib * 1024.0) << shown;
    // Each thread fewer leaves the memory limit half a stack more: there are
    // as many threads as leave it 128 MiB for each (or one a processor).
    if (threads < static_cast<int>(processor_count())) {
      EXPECT_LT(shown_bytes(shown["memory"]) - (kStack - kMeasuredStack) / 2, (threads + 1) * kMemoryPerThread)
          << shown;
    }
  }
}

// A COPY … PARTITION_BY of a table under a limit on the address space: 500
// partitions small enough to be held whole until the COPY ends, 20 large
// enough to start their writers while DuckDB still hands rows over. It
// needs about 1.6 GB, most of it DuckDB's buffers of the rows; under 2.5 GB
// it succeeds and every row reads back.
TEST(ResourceLimitsCopy, APartitionedCopyFitsTheAddressSpaceItIsGiven) {
  if (!kAddressSpaceLimitsWork) GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
  const std::string dir = converted_scratch_dir(
      "resource_limits_partitioned", "data",
      "SELECT i, CASE WHEN i % 4 = 0 THEN (i // 4) % 20 ELSE 20 + hash(i) % 500 END AS p, 'v' || (i % 97) AS s, "
      "i * 0.5 AS x FROM range(800000) t(i)");
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const std::string copy_sql = "COPY (SELECT * FROM data) TO 'out' (FORMAT tarnel, PARTITION_BY (p))";
  const TnRun copy = run_tn_limited("-v 2500000", {"query", "data.tarnel", "-s", copy_sql}, dir);
  ASSERT_EQ(copy.status, 0) << copy.err;
  const auto summary = [&](const std::string& from) {
    const TnRun run = run_tn({"query", "data.tarnel", "-s",
                              "SELECT count(*) AS n, count(DISTINCT p) AS parts, "
                              "sum(hash(i, p::BIGINT, s, x))::VARCHAR AS h FROM " + from},
                             dir);
    EXPECT_EQ(run.status, 0) << run.err;
    return Json::parse(run.out)["rows"][0];
  };
  const Json written = summary("read_tarnel('" + dir + "/out/*/*.tarnel')");
  EXPECT_EQ(written["parts"], 520);
  EXPECT_EQ(written, summary("data"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnel::tui::testing
