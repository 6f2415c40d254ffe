// `tn convert` up to the writer: its first line, refusals that leave no
// output behind, and DuckDB's errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "duckdb_fixture.hpp"
#include "parquet_footer_patch.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

class ConvertTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_scratch_dir("convert"); }
  void TearDown() override { fs::remove_all(dir_); }
  std::string slurp(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  size_t entries() const { return std::distance(fs::directory_iterator(dir_), fs::directory_iterator()); }
  std::string dir_;
};

TEST_F(ConvertTest, NotParquetFailsAndLeavesAnEarlierOutputIntact) {
  std::ofstream(dir_ + "/data.parquet") << "this is not parquet";
  std::ofstream(dir_ + "/data.tarnel") << "earlier output";
  TnRun run = run_tn({"convert", "data.parquet"}, dir_);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  const std::string first = "Converting input Parquet file: data.parquet\n";
  ASSERT_EQ(run.err.substr(0, first.size()), first);
  EXPECT_NE(run.err.find("Error: External error: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("data.parquet"), run.err.rfind("Converting", 0)) << run.err;
  EXPECT_EQ(run.err.find("/proc/self/fd"), std::string::npos) << run.err;
  EXPECT_EQ(slurp("data.tarnel"), "earlier output");
  EXPECT_EQ(entries(), 2u);  // no temporary file left behind

  TnRun quiet = run_tn({"convert", "-q", "data.parquet"}, dir_);
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err.rfind("Error: ", 0), 0u) << quiet.err;  // nothing before the error
}

// A row group whose pages cannot be decoded fails the conversion once the
// reading meets it, on whichever of the reading threads, with DuckDB's
// error naming the input; the threads still reading stop, and the output
// that was being written goes with the failure.
TEST_F(ConvertTest, ADamagedRowGroupFailsTheConvertAndLeavesNoOutput) {
  write_parquet(dir_ + "/data.parquet", "SELECT i AS id, 'text ' || hash(i) AS s FROM range(400000) r(i)",
                "ROW_GROUP_SIZE 20000, COMPRESSION zstd");
  std::string bytes = slurp("data.parquet");
  // Well inside the data pages, far from the footer at the end.
  for (size_t at = bytes.size() * 6 / 10; at < bytes.size() * 6 / 10 + 4096; ++at) bytes[at] = static_cast<char>(at * 7);
  std::ofstream(dir_ + "/data.parquet", std::ios::binary | std::ios::trunc) << bytes;
  TnRun run = run_tn({"convert", "-q", "data.parquet"}, dir_);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("Error: ", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("data.parquet"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("/proc/self/fd"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir_ + "/data.tarnel"));
  EXPECT_EQ(entries(), 1u);  // no temporary file left behind
}

// A column that no Tarnel type holds fails the conversion of the schema
// before anything is written, with one line naming the column and the file.
TEST_F(ConvertTest, AColumnWithoutALogicalTypeFailsTheSchema) {
  write_parquet(dir_ + "/span.parquet", "SELECT 1 AS a, INTERVAL 3 DAY AS span");
  TnRun run = run_tn({"convert", "-q", "span.parquet"}, dir_);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "Error: arrow schema to dtype: Other error: Column \"span\" of span.parquet is of type INTERVAL, which no "
            "Tarnel type holds\n");
  EXPECT_FALSE(fs::exists(dir_ + "/span.tarnel"));
}

// The footer's row count is looked at only for the progress bar, once the
// schema is converted: a negative one fails only without --quiet, and a file
// wrong in both ways fails for its columns.
TEST_F(ConvertTest, ANegativeRowCountIsLookedAtAfterTheSchema) {
  write_parquet(dir_ + "/plain.parquet", "SELECT i AS a FROM range(3) t(i)");
  write_parquet(dir_ + "/span.parquet", "SELECT 1 AS a, INTERVAL 3 DAY AS span");
  for (const char* name : {"plain.parquet", "span.parquet"}) set_footer_row_count(dir_ + "/" + name, -5);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err_start;
  };
  const std::string schema_error =
      "Error: arrow schema to dtype: Other error: Column \"span\" of span.parquet is of type INTERVAL, which no "
      "Tarnel type holds";
  const Case cases[] = {
      {"negative count", {"convert", "plain.parquet"}, 1,
       "Converting input Parquet file: plain.parquet\nError: negative row count?: "},
      {"negative count, quiet", {"convert", "-q", "plain.parquet"}, 0, ""},
      {"negative count and an interval", {"convert", "span.parquet"}, 1,
       "Converting input Parquet file: span.parquet\n" + schema_error},
      {"negative count and an interval, quiet", {"convert", "-q", "span.parquet"}, 1, schema_error},
  };
  for (const Case& c : cases) {
    const TnRun run = run_tn(c.args, dir_);
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    EXPECT_EQ(run.err.rfind(c.err_start, 0), 0u) << c.name << ": " << run.err;
    if (c.status == 0) {
      EXPECT_EQ(run.err, "") << c.name;
      continue;
    }
    EXPECT_EQ(run.err.find('\n', c.err_start.size()), run.err.size() - 1) << c.name << ": one line: " << run.err;
  }
  // Rows come from the row groups, which the footer's count does not change.
  const TnRun rows = run_tn({"query", "plain.tarnel", "-s", "SELECT count(*) AS n FROM data"}, dir_);
  EXPECT_NE(rows.out.find("\"n\": 3"), std::string::npos) << rows.out << rows.err;
  EXPECT_FALSE(fs::exists(dir_ + "/span.tarnel"));
}

TEST_F(ConvertTest, RefusesToWriteOverItsInput) {
  write_parquet(dir_ + "/data.tarnel", "SELECT 1 AS a");
  const std::string before = slurp("data.tarnel");
  TnRun run = run_tn({"convert", "-q", "data.tarnel"}, dir_);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: Invalid argument error: Output file data.tarnel is the input file; rename the input first\n");
  EXPECT_EQ(slurp("data.tarnel"), before);
}

TEST_F(ConvertTest, CompactIsAcceptedLikeTheDefault) {
  std::ofstream(dir_ + "/x.parquet") << "garbage";
  TnRun btrblocks = run_tn({"convert", "-q", "x.parquet"}, dir_);
  TnRun compact = run_tn({"convert", "-q", "-s", "compact", "x.parquet"}, dir_);
  EXPECT_EQ(btrblocks.status, 1);
  EXPECT_EQ(compact.status, btrblocks.status);
  EXPECT_EQ(compact.err, btrblocks.err);
}

// The compact strategy adds zstd and Pcodec to the default schemes: its file
// is never larger, and reads back the same rows.
TEST_F(ConvertTest, CompactIsNoLargerThanTheDefaultAndReadsTheSame) {
  write_parquet(dir_ + "/data.parquet",
                "SELECT i AS id, i % 3 = 0 AS flag, 'v' || (i % 7) AS name, i * 0.25 AS x, "
                "hash(i) % 100000 AS noise FROM range(20000) r(i)",
                "ROW_GROUP_SIZE 5000");
  const std::string query = "SELECT sum(id), count(*) FILTER (WHERE flag), min(name), sum(x), sum(noise) FROM data";
  TnRun btrblocks = run_tn({"convert", "-q", "-s", "btrblocks", "data.parquet"}, dir_);
  ASSERT_EQ(btrblocks.status, 0) << btrblocks.err;
  const std::string default_bytes = slurp("data.tarnel");
  TnRun default_rows = run_tn({"query", "data.tarnel", "-s", query}, dir_);
  TnRun compact = run_tn({"convert", "-q", "-s", "compact", "data.parquet"}, dir_);
  ASSERT_EQ(compact.status, 0) << compact.err;
  EXPECT_EQ(compact.err, "");
  EXPECT_LE(slurp("data.tarnel").size(), default_bytes.size());
  TnRun compact_rows = run_tn({"query", "data.tarnel", "-s", query}, dir_);
  ASSERT_EQ(default_rows.status, 0) << default_rows.err;
  EXPECT_EQ(compact_rows.out, default_rows.out);
}

TEST_F(ConvertTest, DirectoryInputFails) {
  fs::create_directories(dir_ + "/sub.parquet");
  TnRun run = run_tn({"convert", "-q", "sub.parquet"}, dir_);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("Error: ", 0), 0u) << run.err;
  EXPECT_FALSE(fs::exists(dir_ + "/sub.tarnel"));
}

TEST_F(ConvertTest, ProgressOnlyOnATerminalAndNeverWithQuiet) {
  // Two row groups of 10,000 rows: four batches against a bar of three.
  write_parquet(dir_ + "/data.parquet", "SELECT i FROM range(20000) r(i)", "ROW_GROUP_SIZE 10000");
  const std::string first = "Converting input Parquet file: data.parquet\n";

  TnRun piped = run_tn({"convert", "data.parquet"}, dir_);
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.err, first);
  EXPECT_EQ(piped.out, "");

  TnRun terminal = run_tn_with_terminal_stderr({"convert", "data.parquet"}, dir_);
  EXPECT_EQ(terminal.status, 0) << terminal.err;
  EXPECT_EQ(terminal.out, "");
  ASSERT_EQ(terminal.err.substr(0, first.size()), first);
  // Redrawn in place; the finished bar stays as the last line.
  const std::string bar = terminal.err.substr(first.size());
  EXPECT_EQ(bar.front(), '\r') << bar;
  EXPECT_EQ(bar.find('\n'), bar.size() - 1) << bar;
  EXPECT_NE(bar.rfind("] 0/3"), std::string::npos) << bar;
  const std::string full = " [" + std::string(40, '#') + "] 4/3\n";
  ASSERT_GE(bar.size(), full.size());
  EXPECT_EQ(bar.substr(bar.size() - full.size()), full) << bar;

  TnRun quiet = run_tn_with_terminal_stderr({"convert", "-q", "data.parquet"}, dir_);
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
}

// The compressor's choices depend on the data only: the same file twice, and
// on any number of worker threads (and so of the threads reading its row
// groups, which finish in any order), gives the same bytes; repetitive
// columns come out small.
TEST_F(ConvertTest, SameBytesWhateverTheThreadCount) {
  write_parquet(dir_ + "/data.parquet",
                "SELECT i AS id, i % 3 = 0 AS flag, 'v' || (i % 7) AS name, (i // 100) % 5 AS runs, "
                "'w' || hash(i) % 1000 AS spread FROM range(50000) r(i)",
                "ROW_GROUP_SIZE 2000");
  TnRun first = run_tn({"convert", "-q", "data.parquet"}, dir_);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string bytes = slurp("data.tarnel");
  TnRun second = run_tn({"convert", "-q", "data.parquet"}, dir_);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_TRUE(slurp("data.tarnel") == bytes);
  for (const char* workers : {"1", "2", "5", "16"}) {
    SCOPED_TRACE(::testing::Message() << "TARNEL_WORKER_THREADS=" << workers);
    setenv("TARNEL_WORKER_THREADS", workers, 1);
    TnRun run = run_tn({"convert", "-q", "data.parquet"}, dir_);
    unsetenv("TARNEL_WORKER_THREADS");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(slurp("data.tarnel") == bytes);
  }
  // Uncompressed, the two 64-bit columns alone take 800,000 bytes.
  EXPECT_LT(bytes.size(), 200000u);
}

constexpr uint64_t kRecordedSize = 4621524;
constexpr uint64_t kRecordedHash = 0xe405c5685d3e4e45;

uint64_t fnv1a(const std::string& bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (const char c : bytes) hash = (hash ^ static_cast<uint8_t>(c)) * 0x100000001b3ull;
  return hash;
}

// The writer's speed-ups (statistics shared between its steps, buffers
// reused, compression spread over threads) must leave the file as it was: a
// fixed table of the benchmark's shape, with nulls and several row groups,
// converts to the bytes recorded before them. A change that is meant to change
// the file (a scheme choice, a layout) records the new hash here.
TEST_F(ConvertTest, FixedTableConvertsToTheRecordedBytes) {
  write_parquet(dir_ + "/data.parquet",
                "SELECT i AS id, (i * 7919) % 1000003 AS code, i / 3.0 AS ratio, 'name-' || (i % 5000) AS name, "
                "TIMESTAMP '2020-01-01' + to_seconds(i) AS ts, CASE WHEN i % 11 = 0 THEN NULL ELSE i % 250 END AS "
                "sparse, ['north', 'south', 'east', 'west'][i % 4 + 1] AS direction FROM range(300000) t(i)",
                "ROW_GROUP_SIZE 40000");
  TnRun run = run_tn({"convert", "-q", "data.parquet"}, dir_);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string bytes = slurp("data.tarnel");
  EXPECT_EQ(bytes.size(), kRecordedSize);
  EXPECT_EQ(fnv1a(bytes), kRecordedHash);
}

}  // namespace
}  // namespace tarnel::tui::testing
