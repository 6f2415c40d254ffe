// `tn convert` of a file, and a COPY to a Tarnel file of rows, whose batches
// need more memory than the address space leaves: the batch's buffers fail
// to grow, and the command ends with its error and no temporary file, never
// by a signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// Each file repeats one long value, which Parquet and DuckDB hold once while
// every row of a batch holds its own copy: a batch of 8192 rows of 16 KiB
// needs 128 MiB, more than is left under the limit, while the reading fits.
struct WideCase {
  const char* label;
  const char* column;
};

const std::vector<WideCase> kWideCases = {
    {"text", "repeat('x', 16384) AS s"},
    {"bytes", "repeat('x', 16384)::BLOB AS b"},
    {"a list of texts", "[repeat('x', 8192), repeat('y', 8192)] AS l"},
    {"a struct of text", "{'s': repeat('x', 16384)} AS st"},
};

// One line of error, and no file but the command's input left in `dir`.
void expect_orderly_failure(const TnRun& run, const std::string& dir, const std::string& input, const char* label) {
  EXPECT_EQ(run.status, 1) << label << ": " << run.err;
  EXPECT_TRUE(run.err.starts_with("Error: ")) << label << ": " << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << label << ": " << run.err;
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << label << ": " << entry.path();
    if (entry.path().filename() != input) {
      EXPECT_NE(entry.path().extension(), ".tarnel") << label;
    }
  }
}

TEST(ConvertOutOfMemory, ABatchThatOutgrowsTheAddressSpaceEndsWithItsError) {
  if (!kAddressSpaceLimitsWork) GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
  for (const WideCase& c : kWideCases) {
    const std::string dir = make_scratch_dir("convert_out_of_memory");
    write_parquet(dir + "/wide.parquet", std::string("SELECT i AS id, ") + c.column + " FROM range(16384) t(i)");
    const TnRun run = run_tn_limited("-v 300000", {"convert", "-q", "wide.parquet"}, dir);
    expect_orderly_failure(run, dir, "wide.parquet", c.label);
    fs::remove_all(dir);
  }
}

// DuckDB's own Arrow appender, which the COPY once made its batches with,
// wrote through a buffer it could not grow, under limits from 450,000 to
// 800,000 KiB.
TEST(ConvertOutOfMemory, ACopysBatchThatOutgrowsTheAddressSpaceEndsWithItsError) {
  if (!kAddressSpaceLimitsWork) GTEST_SKIP() << "the sanitizer's shadow memory needs the address space";
  for (const WideCase& c : kWideCases) {
    const std::string dir = make_scratch_dir("copy_out_of_memory");
    convert_in(dir, "any", "SELECT 1 AS one");
    const std::string copy =
        std::string("COPY (SELECT i AS id, ") + c.column + " FROM range(16384) t(i)) TO 'wide.tarnel' (FORMAT tarnel)";
    const TnRun run = run_tn_limited("-v 600000", {"query", "any.tarnel", "-s", copy}, dir);
    expect_orderly_failure(run, dir, "any.tarnel", c.label);
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace tarnel::tui::testing
