// `tn` a little below the address space a command needs: a short share of
// bench/address_space_sweep.sh. Each command's threshold (the least limit at
// which it succeeds) is found at run time, by bisection, and the command runs
// at a few limits just below it, where each of its phases (opening, planning,
// reading, writing) in turn is the one whose allocation fails. Every run,
// those of the bisection too, must end in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"
#include "tarnel/testing/random_seeds.hpp"
#include "written_files.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// Steps of the bisection and of the sweep below a threshold, in KiB: small
// enough to land inside each phase of a command.
constexpr int kStep = 5000;
constexpr int kStepsBelow = 4;
// No command here needs more.
constexpr int kHighest = 4000000;

struct Command {
  std::string name;
  std::vector<std::string> args;
  // A file of the data that the command reads from its own directory (a
  // conversion writes beside its input).
  std::string input;
  // Why the command is not swept yet: the fault that ends some of its runs
  // by a signal or "uncaught exception".
  std::string pending;
};

// What was wrong with how a run ended, or "": status 0; 1 with one line,
// the command's error; 101 with one line naming the allocation that failed,
// where no error can be returned, or DuckDB's own text of its JSON that
// could be neither written nor read, the one stop left inside DuckDB; and no
// temporary file left.
std::string fault_of(const TnRun& run, const std::string& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(".") && name.find("tmp-") != std::string::npos) return "left " + name;
  }
  if (run.err.find("uncaught exception") != std::string::npos) return "uncaught exception";
  const bool one_line = std::count(run.err.begin(), run.err.end(), '\n') == 1 && run.err.ends_with('\n');
  switch (run.status) {
    case 0: return "";
    case 1:
      if (!one_line) return "an error of more than one line";
      if (!run.err.starts_with("Error: ")) return "an error without its \"Error:\" line";
      if (run.err.find("{\"exception_type\"") != std::string::npos) return "the engine's error as its raw JSON";
      if (run.err.find("memory allocation of") != std::string::npos &&
          !std::regex_match(run.err, std::regex("Error: memory allocation of [0-9]+ bytes failed\n")))
        return "a failed allocation with more than its own line";
      return "";
    case 101:
      // DuckDB's exception as its one line of JSON: the one whose JSON failed,
      // or the one its formatting of that failure threw.
      if (std::regex_match(run.err, std::regex(R"(\{"exception_type":"[A-Za-z ]+","exception_message":)"
                                               R"(".*Failed to (write|parse) JSON string: .*"\}\n)"))) {
        return "";
      }
      return one_line && std::regex_search(run.err, std::regex("memory allocation of [0-9]+ bytes failed"))
                 ? ""
                 : "a stop that does not name the allocation";
    default: return run.status > 128 ? "signal " + std::to_string(run.status - 128) : "status " + std::to_string(run.status);
  }
}

// The least limit, to within `kStep`, above `low` and at most `high`, at
// which `succeeds` holds; `high` when none below it does.
int least_limit(int low, int high, const std::function<bool(int)>& succeeds) {
  while (high - low > kStep) {
    const int middle = low + (high - low) / 2;
    (succeeds(middle) ? high : low) = middle;
  }
  return high;
}

std::string fresh_dir(const std::string& label) { return fs::canonical(make_scratch_dir(label)).string(); }

class AddressSpaceSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kAddressSpaceLimitsWork) GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
  }

  // The least limit at which the program starts at all.
  static int least_start() {
    static const int least = least_limit(1000, kHighest, [](int kib) {
      return run_tn_limited("-v " + std::to_string(kib), {"--version"}).status == 0;
    });
    return least;
  }

  // Runs `command` under `kib` in a fresh directory and judges how it ended.
  static bool run_judged(const Command& command, const std::string& data, int kib) {
    const std::string dir = fresh_dir("sweep_run");
    if (!command.input.empty()) fs::create_hard_link(data + "/" + command.input, dir + "/" + command.input);
    const TnRun run = run_tn_limited("-v " + std::to_string(kib), command.args, dir);
    const std::string fault = fault_of(run, dir);
    EXPECT_EQ(fault, "") << command.name << " under " << kib << " KiB, status " << run.status << ": " << run.err;
    fs::remove_all(dir);
    return run.status == 0;
  }

  // Makes the data (in `data`, a fresh directory) when a command is to run,
  // finds each command's threshold and runs it just below; removes `data`.
  static void sweep(const std::vector<Command>& commands, const std::string& data,
                    const std::function<void()>& make_data) {
    std::string pending;
    bool made = false;
    for (const Command& command : commands) {
      if (!command.pending.empty()) {
        pending += command.name + " (" + command.pending + ") ";
        continue;
      }
      if (!std::exchange(made, true)) {
        make_data();
        if (HasFatalFailure()) break;
      }
      if (!run_judged(command, data, kHighest)) {
        ADD_FAILURE() << command.name << " fails without a tight limit";
        continue;
      }
      const int threshold =
          least_limit(least_start(), kHighest, [&](int kib) { return run_judged(command, data, kib); });
      for (int below = 1; below <= kStepsBelow; ++below) {
        run_judged(command, data, std::max(least_start(), threshold - below * kStep));
      }
    }
    fs::remove_all(data);
    if (!pending.empty()) GTEST_SKIP() << "not swept: " << pending;
  }
};

// Starting up under every limit from the least at which the program loads
// to the least at which a small query answers: a command whose runtime's
// threads cannot start, or whose engine runs out of memory as it starts,
// fails in one line. Help and version need no runtime: they answer wherever
// a command does. Below that, DuckDB's allocator reserves its chunks as its
// library loads where the limit leaves room for them and not otherwise, so
// what is left for the parser does not grow with the limit: there they
// answer or fail in one line, as every command does.
TEST_F(AddressSpaceSweep, StartingUp) {
  constexpr int kStartStep = 1000;
  const std::string data = fresh_dir("sweep_start");
  ASSERT_NO_FATAL_FAILURE(convert_in(data, "small", "SELECT i AS id, 'v' || i AS s FROM range(1000) t(i)"));
  const Command query{"a small query", {"query", data + "/small.tarnel", "-s", "SELECT count(*) FROM data"}, "", ""};
  const std::vector<Command> commands = {{"version", {"--version"}, "", ""},
                                         {"help", {"--help"}, "", ""},
                                         {"inspect", {"inspect", data + "/small.tarnel"}, "", ""},
                                         query};
  const int threshold = least_limit(least_start(), kHighest, [&](int kib) { return run_judged(query, data, kib); });
  for (int kib = least_start(); kib <= threshold; kib += kStartStep) {
    for (const Command& command : commands) run_judged(command, data, kib);
  }
  for (const Command& command : commands) {
    if (command.args.size() == 1) {
      EXPECT_TRUE(run_judged(command, data, threshold)) << command.name;
    }
  }
  fs::remove_all(data);
}

// Under every limit between the least at which the loader takes the
// program (below it the loader refuses, status 127) and the least at which
// it answers, a run either answers or ends with one line naming the failed
// allocation (or, for a command, the runtime that could not start), status
// 1, never by a stop or the C++ runtime's abort. Just above the loader's
// least DuckDB's library runs out of memory in its initializers, where even
// its exception cannot be made; in the last few KiB of that band its own
// allocator faults as it starts (status 139), out of the program's reach.
// Higher up, what the allocators take as the program starts depends on the
// limit itself, so a run under a lower limit may answer where one under a
// higher fails (the parser's allocations): the limits near either end are
// tried closely, those between more sparsely.
TEST_F(AddressSpaceSweep, LoadingWithTooLittleRoom) {
  constexpr int kFineStep = 3;      // KiB between the limits tried near either end
  constexpr int kCoarseStep = 40;   // and between those
  constexpr int kNearEnd = 150;     // KiB from either end tried closely
  constexpr int kFaultBand = 150;   // KiB above the loader's least where DuckDB's allocator may fault
  const std::string data = fresh_dir("sweep_load");
  ASSERT_NO_FATAL_FAILURE(convert_in(data, "small", "SELECT i AS id FROM range(10) t(i)"));
  const std::vector<std::vector<std::string>> cases = {{"--version"},
                                                       {"--help"},
                                                       {"inspect", data + "/small.tarnel"},
                                                       {"query", data + "/small.tarnel", "-s", "SELECT 1"}};
  int refused = 1000, loader = least_start();  // the loader's least, to 1 KiB
  while (loader - refused > 1) {
    const int middle = refused + (loader - refused) / 2;
    (run_tn_limited("-v " + std::to_string(middle), {"--version"}).status != 127 ? loader : refused) = middle;
  }
  int failed = 0;
  for (int kib = loader; kib < least_start();
       kib += kib < loader + kNearEnd || kib >= least_start() - kNearEnd ? kFineStep : kCoarseStep) {
    for (const std::vector<std::string>& args : cases) {
      const TnRun run = run_tn_limited("-v " + std::to_string(kib), args);
      if (run.status == 0 || run.status == 127) continue;  // answered, or the loader's own refusal
      if (run.status == 128 + SIGSEGV && kib < loader + kFaultBand) continue;
      failed += run.status == 1;
      EXPECT_TRUE(run.status == 1 &&
                  std::regex_match(run.err, std::regex("Error: (memory allocation of [0-9]+ bytes failed|Failed building "
                                                       "the Runtime: Io: mapping a thread stack: .*)\n")))
          << args[0] << " under " << kib << " KiB, status " << run.status << ": " << run.err;
    }
  }
  EXPECT_GT(failed, 0) << "no limit between the loader's and the program's least";
  fs::remove_all(data);
}

// Under the limits just below the least at which a small query answers,
// where DuckDB's database opens and loads its extensions, with one worker and
// with sixteen: each run ends with one line naming the failed allocation or
// DuckDB's own out-of-memory line, never by a signal (ICU's list of collation
// locales left missing, read as the extensions load) nor with a bare
// "std::bad_alloc" (the parser's). A run that still ends by a signal inside
// DuckDB is told apart as the large value's sweep tells it: run again, twice
// at most.
TEST_F(AddressSpaceSweep, OpeningTheEngineWithTooLittleRoom) {
  constexpr int kOpenStep = 400;    // KiB between the limits tried
  constexpr int kOpenBand = 12000;  // KiB below the least answering limit, found to within kStep
  const std::string data = fresh_dir("sweep_open");
  ASSERT_NO_FATAL_FAILURE(convert_in(data, "small", "SELECT i AS id FROM range(10) t(i)"));
  const std::vector<std::string> args = {"query", data + "/small.tarnel", "-s", "SELECT 1"};
  for (const int threads : {1, 16}) {
    const auto run_under = [&](int kib) {
      return run_tn_in_shell(
          "ulimit -v " + std::to_string(kib) + "; export TARNEL_WORKER_THREADS=" + std::to_string(threads), args);
    };
    const int threshold = least_limit(least_start(), kHighest, [&](int kib) { return run_under(kib).status == 0; });
    for (int kib = std::max(least_start(), threshold - kOpenBand); kib < threshold; kib += kOpenStep) {
      TnRun ended = run_under(kib);
      for (int again = 0; again < 2 && fault_of(ended, data) == "signal 11"; ++again) ended = run_under(kib);
      const std::string where =
          "under " + std::to_string(kib) + " KiB, " + std::to_string(threads) + " workers: " + ended.err;
      EXPECT_EQ(fault_of(ended, data), "") << where;
      EXPECT_EQ(ended.err.find("bad_alloc"), std::string::npos) << where;
      if (ended.status == 1) {
        EXPECT_TRUE(std::regex_match(ended.err, std::regex("Error: memory allocation of [0-9]+ bytes failed\n")) ||
                    ended.err.find("Out of Memory Error: ") != std::string::npos)
            << where;
      }
    }
  }
  fs::remove_all(data);
}

// A small table of six columns (integers, text with nulls, doubles,
// timestamps, booleans): partitioned copies of it (into 100 and 1,000
// partitions) and its conversion, under limits and with worker counts picked
// at random (by the test's seeds) from those where the engine, the runtime
// and the writer each run out first. In the wider copy the engine's workers
// may first allocate after the room has run out, where a worker's allocator
// cache that could not be made crashed its next allocation (rarely: about
// one run in a thousand, so seed 1 alone seldom meets it; TARNEL_RANDOM_SEEDS
// runs more).
TEST_F(AddressSpaceSweep, ASmallTableUnderRandomLimitsAndWorkerCounts) {
  // About twelve runs a command.
  constexpr int kRuns = 36;
  const std::string data = fresh_dir("sweep_mixed");
  ASSERT_NO_FATAL_FAILURE(convert_in(
      data, "mixed",
      "SELECT i AS id, (i % 100)::INTEGER AS p, CASE WHEN i % 7 = 0 THEN NULL ELSE 'name_' || (i % 5000) END AS s, "
      "i * 0.25 AS x, TIMESTAMP '2024-01-01' + to_seconds(i) AS t, i % 3 = 0 AS b FROM range(200000) t(i)"));
  // convert_in leaves the Parquet file beside the Tarnel one.
  const std::vector<Command> commands = {
      {"partitioned copy",
       {"query", data + "/mixed.tarnel", "-s", "COPY (SELECT * FROM data) TO 'pm' (FORMAT tarnel, PARTITION_BY (p))"},
       "",
       ""},
      {"copy into 1,000 partitions",
       {"query", data + "/mixed.tarnel", "-s",
        "COPY (SELECT * REPLACE ((id % 1000)::INTEGER AS p) FROM data) TO 'pm' (FORMAT tarnel, PARTITION_BY (p))"},
       "",
       ""},
      {"convert", {"convert", "-q", "mixed.parquet"}, "mixed.parquet", ""}};
  const int worker_counts[] = {1, 2, 16, 64};
  for (const uint64_t seed : test::random_seeds()) {
    std::mt19937_64 random(seed);
    for (int run = 0; run < kRuns; ++run) {
      const Command& command = commands[random() % std::size(commands)];
      const int threads = worker_counts[random() % std::size(worker_counts)];
      const int kib = 200000 + static_cast<int>(random() % 110001);
      const std::string dir = fresh_dir("sweep_run");
      if (!command.input.empty()) fs::create_hard_link(data + "/" + command.input, dir + "/" + command.input);
      const TnRun ended = run_tn_in_shell(
          "ulimit -v " + std::to_string(kib) + "; export TARNEL_WORKER_THREADS=" + std::to_string(threads),
          command.args, dir);
      EXPECT_EQ(fault_of(ended, dir), "") << command.name << " under " << kib << " KiB, " << threads
                                           << " workers, seed " << seed << ", status " << ended.status << ": "
                                           << ended.err;
      fs::remove_all(dir);
    }
  }
  fs::remove_all(data);
}

// A COPY onto an existing file under limits and worker counts picked at
// random from where it runs out: a run that fails leaves the earlier file as
// it was, byte for byte, and one that succeeds has put every row in its
// place. DuckDB makes its answer after the file is in place, and an
// allocation failing there made a COPY that had replaced the file say it
// failed (about one run in 300 of bench/address_space_sweep.sh's `onto`;
// TARNEL_RANDOM_SEEDS runs more).
TEST_F(AddressSpaceSweep, ACopyOntoAFileThatFailsLeavesTheEarlierFile) {
  constexpr int kRuns = 24;
  const std::string data = fresh_dir("sweep_onto");
  ASSERT_NO_FATAL_FAILURE(convert_in(data, "old", "SELECT range AS i, range * 3 AS j FROM range(1000)"));
  const std::string old_bytes = bytes_of(data + "/old.tarnel");
  const std::vector<std::string> args = {
      "query", data + "/old.tarnel", "-s",
      "COPY (SELECT range AS i, range * 3 AS j FROM range(3000000)) TO 'o.tarnel' (FORMAT tarnel)"};
  for (const uint64_t seed : test::random_seeds()) {
    std::mt19937_64 random(seed);
    for (int run = 0; run < kRuns; ++run) {
      const int threads = 1 + static_cast<int>(random() % 12);
      const int kib = 200000 + static_cast<int>(random() % 50001);
      const std::string dir = fresh_dir("sweep_run");
      fs::copy_file(data + "/old.tarnel", dir + "/o.tarnel");
      const TnRun ended = run_tn_in_shell(
          "ulimit -v " + std::to_string(kib) + "; export TARNEL_WORKER_THREADS=" + std::to_string(threads), args, dir);
      const std::string where = " under " + std::to_string(kib) + " KiB, " + std::to_string(threads) +
                                " workers, seed " + std::to_string(seed) + ", status " + std::to_string(ended.status) +
                                ": " + ended.err;
      EXPECT_EQ(fault_of(ended, dir), "") << where;
      if (ended.status != 0) {
        EXPECT_TRUE(bytes_of(dir + "/o.tarnel") == old_bytes) << "the earlier file replaced" << where;
      } else {
        const TnRun counted = run_tn({"query", dir + "/o.tarnel", "-s", "SELECT count(*) AS n FROM data"});
        EXPECT_NE(counted.out.find("\"n\": 3000000"), std::string::npos) << counted.out << counted.err << where;
      }
      fs::remove_all(dir);
    }
  }
  fs::remove_all(data);
}

// A statement whose one value is large (a string_agg of 3M rows, 12 MB)
// under limits and worker counts picked at random from where the engine
// makes it but the way out may not hold it again: the value is copied out of
// the engine's result on the command's own thread, and again into the JSON,
// where a failed allocation once ended the program. Each run answers or
// fails with its one line; none stops. Under the lower limits, about 280,000
// KiB, one of DuckDB's threads fails to combine its string_agg state, and
// the next thread's combine wrote past what that failure left (a
// segmentation fault, 7 runs in 630 on a busy machine); the others now fail
// with its error. So do the tasks that finish a string_agg of DISTINCT values
// (60 MB) under about 1,000,000–1,280,000 KiB, where 23 runs in 600 ended by
// a segmentation fault. A run that ends by a signal inside DuckDB for another
// reason is run again, twice at most, and a fault that comes back is the
// failure.
TEST_F(AddressSpaceSweep, ALargeValueInAResultAnswersOrFails) {
  constexpr int kRuns = 16;
  constexpr int kDistinctRuns = 4;
  const std::string data = fresh_dir("sweep_value");
  ASSERT_NO_FATAL_FAILURE(convert_in(data, "flights", table_sql(TARNEL_FLIGHTS_TABLE_SQL, 3000000)));
  const std::vector<std::string> statements = {"SELECT string_agg(origin, ',') AS s FROM data",
                                               "SELECT string_agg(destination || origin, '') AS s FROM data"};
  const std::string distinct = "SELECT length(string_agg(DISTINCT departure::VARCHAR, ',')) AS n FROM data";
  for (const uint64_t seed : test::random_seeds()) {
    const auto run_judged = [&](const std::string& sql, int threads, int kib) {
      const auto run_once = [&] {
        return run_tn_in_shell(
            "ulimit -v " + std::to_string(kib) + "; export TARNEL_WORKER_THREADS=" + std::to_string(threads),
            {"query", data + "/flights.tarnel", "-s", sql}, data);
      };
      TnRun ended = run_once();
      for (int again = 0; again < 2 && fault_of(ended, data) == "signal 11"; ++again) ended = run_once();
      const std::string where = sql + " under " + std::to_string(kib) + " KiB, " + std::to_string(threads) +
                                " workers, seed " + std::to_string(seed) + ", status " + std::to_string(ended.status) +
                                ": " + ended.err;
      EXPECT_EQ(fault_of(ended, data), "") << where;
      EXPECT_NE(ended.status, 101) << where;
    };
    std::mt19937_64 random(seed);
    for (int run = 0; run < kRuns; ++run) {
      const std::string& sql = statements[random() % statements.size()];
      const int threads = random() % 2 == 0 ? 1 : 4;
      // A quarter of the runs where the combine fails, the rest where the way out may.
      const int kib = random() % 4 == 0 ? 277000 + static_cast<int>(random() % 8001)
                                        : 320000 + static_cast<int>(random() % 60001);
      run_judged(sql, threads, kib);
    }
    for (int run = 0; run < kDistinctRuns; ++run) {
      const int threads = random() % 2 == 0 ? 4 : 16;
      run_judged(distinct, threads, 1000000 + static_cast<int>(random() % 280001));
    }
  }
  fs::remove_all(data);
}

// A conversion of 500 columns (half integers, half short strings) in row
// groups of 5,000 under limits and worker counts picked at random, with
// backtraces on: each column's tasks, channels and streams are dropped
// when another fails, where an allocation once ended the program (the
// queue a closing channel handed its values over in, the handler of a
// dropped task's cancel). A run that still stops, on a road where no error
// can be returned (Asio's memory for starting a task, or for unwinding one
// that failed), names the allocation and shows its stack; none leaves its
// file behind.
TEST_F(AddressSpaceSweep, AWideConversionUnderRandomLimits) {
  constexpr int kRuns = 16;
  const std::string data = fresh_dir("sweep_wide");
  std::string columns;
  for (int k = 0; k < 250; ++k) {
    if (k > 0) columns += ", ";
    columns += "(i * " + std::to_string(k + 1) + ")::BIGINT AS n" + std::to_string(k) + ", 'v' || ((i + " +
               std::to_string(k) + ") % 1000) AS s" + std::to_string(k);
  }
  ASSERT_NO_FATAL_FAILURE(write_parquet(data + "/wide.parquet", "SELECT " + columns + " FROM range(20000) t(i)",
                                        "ROW_GROUP_SIZE 5000"));
  static constexpr std::string_view kStack = "\n\nStack backtrace:\n";
  for (const uint64_t seed : test::random_seeds()) {
    std::mt19937_64 random(seed);
    for (int run = 0; run < kRuns; ++run) {
      const int threads = random() % 2 == 0 ? 1 : 16;
      const int kib = 200000 + static_cast<int>(random() % 120001);
      const std::string dir = fresh_dir("sweep_run");
      fs::create_hard_link(data + "/wide.parquet", dir + "/wide.parquet");
      TnRun ended = run_tn_in_shell("ulimit -v " + std::to_string(kib) + "; export TARNEL_BACKTRACE=1 TARNEL_WORKER_THREADS=" +
                                        std::to_string(threads),
                                    {"convert", "-q", "wide.parquet"}, dir);
      const std::string where = "under " + std::to_string(kib) + " KiB, " + std::to_string(threads) +
                                " workers, seed " + std::to_string(seed) + ", status " + std::to_string(ended.status) +
                                ": " + ended.err;
      // Judged by its first line; the stack follows it.
      const size_t stack = ended.err.find(kStack);
      if (ended.status == 101) {
        EXPECT_NE(stack, std::string::npos) << "a stop without its stack " << where;
      }
      if (stack != std::string::npos) ended.err.resize(stack + 1);
      EXPECT_EQ(fault_of(ended, dir), "") << where;
      EXPECT_EQ(ended.status == 0, fs::exists(dir + "/wide.tarnel")) << where;
      fs::remove_all(dir);
    }
  }
  fs::remove_all(data);
}

// A large file: the tree of its arrays, a partitioned copy and its conversion.
TEST_F(AddressSpaceSweep, ALargeFile) {
  const std::string data = fresh_dir("sweep_flights");
  const std::string flights = data + "/flights.tarnel";
  sweep({{"tree array", {"tree", "array", flights}, "", ""},
         {"partitioned copy",
          {"query", flights, "-s", "COPY (SELECT * FROM data) TO 'pm' (FORMAT tarnel, PARTITION_BY (origin))"},
          "",
          ""},
         {"convert", {"convert", "-q", "flights.parquet"}, "flights.parquet", ""}},
        data, [&] {
          ASSERT_NO_FATAL_FAILURE(convert_in(data, "flights", table_sql(TARNEL_FLIGHTS_TABLE_SQL, 3000000)));
        });
}

// Thousands of small files: a sum over a glob of 5,000 files, and a filter
// over half a hive tree of 10,000; each sweep with only its own files made.
TEST_F(AddressSpaceSweep, ManySmallFilesInAGlob) {
  const std::string data = fresh_dir("sweep_small");
  const std::string seed = data + "/seed.tarnel";
  sweep({{"sum over a glob",
          {"query", seed, "-s", "SELECT sum(v), count(*) FROM read_tarnel('" + data + "/g/*.tarnel')"},
          "", ""}},
        data, [&] {
          ASSERT_NO_FATAL_FAILURE(convert_in(data, "seed", "SELECT i AS id, i % 7 AS v FROM range(100) t(i)"));
          fs::create_directory(data + "/g");
          for (int file = 0; file < 5000; ++file) fs::copy_file(seed, data + "/g/f" + std::to_string(file) + ".tarnel");
        });
}

TEST_F(AddressSpaceSweep, ManySmallFilesInAHiveTree) {
  const std::string data = fresh_dir("sweep_hive");
  const std::string seed = data + "/seed.tarnel";
  sweep({{"filter over a hive glob",
          {"query", seed, "-s",
           "SELECT count(*), sum(delay) FROM read_tarnel('" + data + "/many/p=*[02468]/*.tarnel') WHERE delay > 100"},
          "", ""}},
        data, [&] {
          ASSERT_NO_FATAL_FAILURE(convert_in(data, "seed", "SELECT i AS id, i % 7 AS v FROM range(100) t(i)"));
          const TnRun tree = run_tn({"query", seed, "-s",
                                     "COPY (SELECT i AS id, i % 10000 AS p, (hash(i) % 400)::INTEGER - 60 AS delay "
                                     "FROM range(1000000) t(i)) TO 'many' (FORMAT tarnel, PARTITION_BY (p))"},
                                    data);
          ASSERT_EQ(tree.status, 0) << tree.err;
        });
}

// A conversion of many column types: each its own builders and buffers.
TEST_F(AddressSpaceSweep, ManyColumnTypes) {
  const std::string data = fresh_dir("sweep_types");
  sweep({{"convert of many types", {"convert", "-q", "types.parquet"}, "types.parquet", ""}}, data,
        [&] { write_parquet(data + "/types.parquet", table_sql(TARNEL_MANY_TYPES_TABLE_SQL, 300000)); });
}

// A conversion on many workers under limits where the thread that runs the
// reading's query may be the one that cannot start: the conversion ends with
// that error instead of waiting for good for rows no thread reads. A run
// still going after half a minute is ended (status 124).
TEST_F(AddressSpaceSweep, AConversionWhoseReadingCannotStartEnds) {
  const std::string data = fresh_dir("sweep_reading");
  ASSERT_NO_FATAL_FAILURE(write_parquet(data + "/types.parquet", table_sql(TARNEL_MANY_TYPES_TABLE_SQL, 300000)));
  for (int kib = 200000; kib <= 250000; kib += 2000) {
    const std::string dir = fresh_dir("sweep_run");
    fs::create_hard_link(data + "/types.parquet", dir + "/types.parquet");
    const TnRun ended = run_tn_in_shell("ulimit -v " + std::to_string(kib) +
                                            " && export TARNEL_WORKER_THREADS=64 && exec timeout 30 \"$0\" \"$@\"",
                                        {"convert", "-q", "types.parquet"}, dir);
    EXPECT_EQ(fault_of(ended, dir), "") << "under " << kib << " KiB, status " << ended.status << ": " << ended.err;
    fs::remove_all(dir);
  }
  fs::remove_all(data);
}

}  // namespace
}  // namespace tarnel::tui::testing
