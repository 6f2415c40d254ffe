// `tn tree array` on files converted from Parquet: the scan's chunks (one
// per split) joined into one array, or the one chunk itself.
#include <gtest/gtest.h>

#include <sched.h>

#include <filesystem>
#include <regex>

#include <fmt/format.h>

#include <tarnel/scan/tuning.hpp>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

class TreeArray : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_scratch_dir("tree"); }
  void TearDown() override { fs::remove_all(dir_); }

  // Converts `select` to name.tarnel and prints its array tree.
  TnRun array_tree(const std::string& name, const std::string& select, bool json = false) {
    write_parquet(dir_ + "/" + name + ".parquet", select);
    TnRun convert = run_tn({"convert", "-q", name + ".parquet"}, dir_);
    EXPECT_EQ(convert.status, 0) << convert.err;
    if (json) return run_tn({"tree", "array", "--json", name + ".tarnel"}, dir_);
    return run_tn({"tree", "array", name + ".tarnel"}, dir_);
  }

  std::string dir_;
};

TEST_F(TreeArray, EmptyFileIsAnEmptyChunkedArrayOfItsType) {
  TnRun run = array_tree("empty", "SELECT i::INT AS a FROM range(0) r(i)");
  EXPECT_EQ(run.out,
            "root: tarnel.chunked({a=i32?}, len=0) nbytes=8 B (100.00%)\n"
            "  metadata: nchunks: 0\n"
            "  chunk_offsets: tarnel.primitive(u64, len=1) nbytes=8 B (100.00%)\n"
            "    metadata: ptype: u64\n"
            "    buffer: values host 8 B (align=8) (100.00%)\n"
            "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

TEST_F(TreeArray, OneChunkStandsForItself) {
  TnRun run = array_tree("one", "SELECT i::INT AS a FROM range(3) r(i)");
  EXPECT_EQ(run.out.rfind("root: tarnel.struct({a=i32?}, len=3) ", 0), 0u) << run.out;
  EXPECT_EQ(run.out.find("chunked"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.substr(run.out.size() - 2), "\n\n");
  EXPECT_EQ(run.status, 0);
}

TEST_F(TreeArray, ChunksJoinInRowOrderAndJsonPrintsTheSameText) {
  const std::string select = "SELECT i::BIGINT AS a FROM range(600000) r(i)";
  TnRun run = array_tree("many", select);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.rfind("root: tarnel.chunked({a=i64?}, len=600000) ", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("\n  chunks[0]: tarnel.struct({a=i64?}, len="), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n  chunks[1]: "), std::string::npos) << run.out;
  EXPECT_EQ(array_tree("many", select, /*json=*/true).out, run.out);
}

// The chunks are the scan's splits whatever the machine: on one processor
// the read-ahead is whole after a few tasks and would join neighbouring
// splits into a task, and its rows into one chunk, from then on.
TEST_F(TreeArray, ChunksAreTheSplitsOnOneProcessorAsOnAll) {
  TnRun all = array_tree("many", "SELECT i::BIGINT AS a FROM range(600000) r(i)");
  ASSERT_EQ(all.status, 0) << all.err;
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int cpu = 0;
  while (!CPU_ISSET(cpu, &allowed)) ++cpu;
  TnRun one = run_tn_in_shell(fmt::format("taskset -p -c {} $$ >/dev/null", cpu), {"tree", "array", "many.tarnel"},
                              dir_);
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, all.out);

  // No split is longer than kMaxSplitRows; the file's chunks are.
  const std::regex chunk(R"(\n  chunks\[\d+\]: tarnel\.struct\(\{a=i64\?\}, len=(\d+)\))");
  uint64_t rows = 0;
  for (auto it = std::sregex_iterator(one.out.begin(), one.out.end(), chunk); it != std::sregex_iterator(); ++it) {
    const uint64_t len = std::stoull((*it)[1]);
    EXPECT_LE(len, kMaxSplitRows) << (*it)[0];
    rows += len;
  }
  EXPECT_EQ(rows, 600000u);
}

// Each column shows its own array and its own share of the bytes.
TEST_F(TreeArray, EachColumnShowsItsOwnArray) {
  TnRun run = array_tree("three", "SELECT i::INT AS a, i::BIGINT AS b, i::VARCHAR AS c FROM range(5) r(i)");
  EXPECT_EQ(run.out,
            "root: tarnel.struct({a=i32?, b=i64?, c=utf8?}, len=5) nbytes=52 B (100.00%)\n"
            "  metadata: \n"
            "  a: tarnel.sequence(i32?, len=5) nbytes=0 B (0.00%) [nulls=0, min=0i32, max=4i32, sum=10i64, strict]\n"
            "    metadata: base: 0i32, multiplier: 1i32\n"
            "  b: tarnel.sequence(i64?, len=5) nbytes=0 B (0.00%) [nulls=0, min=0i64, max=4i64, sum=10i64, strict]\n"
            "    metadata: base: 0i64, multiplier: 1i64\n"
            "  c: tarnel.fsst(utf8?, len=5) nbytes=52 B (100.00%) [nulls=0, min=\"0\", max=\"4\", strict]\n"
            "    metadata: len: 5, nsymbols: 5\n"
            "    buffer: symbols host 40 B (align=8) (76.92%)\n"
            "    buffer: symbol_lengths host 5 B (align=1) (9.62%)\n"
            "    buffer: compressed_codes host 5 B (align=1) (9.62%)\n"
            "    uncompressed_lengths: tarnel.constant(u8, len=5) nbytes=2 B (3.85%)\n"
            "      metadata: scalar: 1u8\n"
            "      buffer: scalar host 2 B (align=1) (100.00%)\n"
            "    codes_offsets: tarnel.sequence(u8, len=6) nbytes=0 B (0.00%) [strict]\n"
            "      metadata: base: 0u8, multiplier: 1u8\n"
            "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace tarnel::tui::testing
