// A failed command ends with one line on standard error, "Error: " and its
// error, whatever road the error took: the command's own, a wrapped cause,
// the SQL engine's report of a read that failed. Byte for byte.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// The tests run the command on files prepared once for the whole suite and compare its standard
// error and exit status with expected text. The set-up leaves in one shared scratch folder an
// empty file, a Parquet file with control characters in its name, and a converted file whose codes
// are then damaged. Each run starts in that folder, so the arguments can name files without a
// path. The second test converts a further file there for its own statements.
class ErrorLine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = make_scratch_dir("error_line");
    // Opening the stream creates the file and nothing is written to it, which gives the "0 bytes"
    // that the expected line names.
    std::ofstream(dir_ + "/empty.tarnel").flush();
    write_parquet(dir_ + "/map\x1b]0;x\x07.parquet", "SELECT MAP {1: 2} AS m");
    // The remainder gives 200 distinct strings, city_0 to city_199, so valid dictionary codes run
    // from 0 to 199 and the errors below say "from 0 to 200".
    convert("city", "SELECT 'city_' || (i % 200) AS s FROM range(100000) t(i)");
    // This has to follow the conversion, since it overwrites bytes of the finished file.
    damage_codes(dir_ + "/city.tarnel");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static void convert(const std::string& name, const std::string& select_sql) { convert_in(dir_, name, select_sql); }

  // Dictionary codes past the values' end, in the middle of the codes.
  static void damage_codes(const std::string& path) {
    const TnRun segments = run_tn({"segments", path}, dir_);
    ASSERT_EQ(segments.status, 0) << segments.err;
    const nlohmann::json doc = nlohmann::json::parse(segments.out);
    // Stays empty unless the first column lists a segment of that name; the check after the loop
    // guards the dereferences below it.
    std::optional<nlohmann::json> codes;
    for (const auto& segment : doc["columns"][0]["segments"]) {
      if (segment["name"] == "data.codes") codes = segment;
    }
    ASSERT_TRUE(codes) << segments.out;
    // With both in and out the existing file is opened in place; out alone would truncate it.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // For an offset of 1000 and a length of 400 the write starts at 1200. Sixteen bytes from the
    // middle stay inside any segment of 32 bytes or more, so neighbouring segments and the file's
    // length are unchanged.
    file.seekp(static_cast<std::streamoff>(codes->at("byte_offset").get<uint64_t>() +
                                           codes->at("byte_length").get<uint64_t>() / 2));
    // A byte of 0xff read as a code is 255, the index that both damaged-rows cases expect.
    file.write(std::string(16, '\xff').data(), 16);
  }

  static inline std::string dir_;
};

TEST_F(ErrorLine, EachFailureEndsWithOneLine) {
  // Some expected texts call fs::canonical, which throws for a path that does not exist, so the
  // table is built here, after the set-up has made the files. Those lines name the resolved path,
  // while the others show the name as the arguments or the SQL gave it.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"an empty file, every section asked for",
       {"inspect", "empty.tarnel"},
       "Error: Other error: File too small (0 bytes) to contain EOF marker (requires 8 bytes)\n"},
      {"an empty file as JSON",
       {"inspect", "empty.tarnel", "--json"},
       "Error: Other error: File too small (0 bytes) to contain EOF marker (requires 8 bytes)\n"},
      {"an empty file queried",
       {"query", "empty.tarnel", "-s", "SELECT 1"},
       "Error: Other error: Failed to infer schema: Failed to open Tarnel file " +
           fs::canonical(dir_ + "/empty.tarnel").string() +
           ": Other error: Initial read must be at least EOF_SIZE (8) bytes\n"},
      // A path is shown one way wherever the line names it: as the engine's
      // own lines show it, each control character as U+FFFD.
      {"a missing file with control characters read by its name",
       {"query", "city.tarnel", "-s", "SELECT * FROM 'bad\x1b]0;x\x07.tarnel'"},
       "Error: Other error: SQL error: IO Error: Failed to infer schema: Failed to open Tarnel file "
       "bad\uFFFD]0;x\uFFFD.tarnel: Io: bad\uFFFD]0;x\uFFFD.tarnel: No such file or directory (os error 2)\n"},
      {"a column no Tarnel type holds, of a file with control characters in its name",
       {"convert", "-q", "map\x1b]0;x\x07.parquet"},
       "Error: arrow schema to dtype: Other error: Column \"m\" of map\uFFFD]0;x\uFFFD.parquet is of type "
       "MAP(INTEGER, INTEGER), which no Tarnel type holds\n"},
      {"damaged rows handed to the engine",
       {"query", "city.tarnel", "-s", "SELECT * FROM data"},
       "Error: Other error: Query execution error: IO Error: Failed to read Tarnel file: " +
           fs::canonical(dir_ + "/city.tarnel").string() +
           ": Failed to convert to Arrow: Out of bounds error: index 255 out of bounds from 0 to 200\n"},
      {"damaged rows filtered in the scan",
       {"query", "city.tarnel", "-s", "SELECT count(*) FROM data WHERE s = 'city_1'"},
       "Error: Other error: Query execution error: IO Error: Failed to read Tarnel file: " +
           fs::canonical(dir_ + "/city.tarnel").string() + ": index 255 out of bounds from 0 to 200\n"},
  };
  for (const auto& c : cases) {
    const TnRun run = run_tn(c.args, dir_);
    // The whole text is compared, so an additional line or a lost final newline fails the case
    // too.
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(run.status, 1) << c.name;
  }
}

// An error line is the engine's words whatever they quote: a megabyte of a
// value, or a value or a statement that names a failed allocation or an
// engine's broken invariant, when none happened.
TEST_F(ErrorLine, ALineOfAnyLengthIsTheRealError) {
  const std::string mega(1000000, 'a');
  // None of the four strings is an integer, so each cast fails and its error quotes the value in
  // full.
  convert("words", "SELECT 'INTERNAL Error: ' || repeat('a', 1000000) AS internal, "
                   "'x memory allocation of 7 bytes failed: LINE 1: ' || repeat('a', 1000000) AS at_end, "
                   "repeat('a', 1000000) AS plain, 'INTERNAL Error: memory allocation of 7 bytes failed' AS claim");
  const std::string long_name = "INTERNAL Error: " + std::string(100000, 'a');
  // Builds the whole expected line, ending with its newline. The column is repeated inside the
  // quoted statement, so the casts in the table must keep exactly this wording and spacing.
  const auto cast_error = [](const std::string& value, const std::string& column) {
    return "Error: Other error: Query execution error: Conversion Error: Could not convert string '" + value +
           "' to INT32 when casting from source column " + column + ": LINE 1: SELECT CAST(" + column +
           " AS INTEGER) FROM data\n";
  };
  const struct {
    const char* name;
    std::string sql;
    std::string head;  // the line begins with it; with its end, the whole line
  } cases[] = {
      {"a megabyte after an engine's invariant", "SELECT CAST(internal AS INTEGER) FROM data",
       cast_error("INTERNAL Error: " + mega, "internal")},
      {"a megabyte after a failed allocation and a statement's line", "SELECT CAST(at_end AS INTEGER) FROM data",
       cast_error("x memory allocation of 7 bytes failed: LINE 1: " + mega, "at_end")},
      {"a megabyte of nothing else", "SELECT CAST(plain AS INTEGER) FROM data", cast_error(mega, "plain")},
      {"a value that names a failed allocation", "SELECT CAST(claim AS INTEGER) FROM data",
       cast_error("INTERNAL Error: memory allocation of 7 bytes failed", "claim")},
      {"a statement that names one", "SELECT error('INTERNAL Error: x memory allocation of 5 bytes failed')",
       "Error: Other error: Query execution error: Invalid Input Error: INTERNAL Error: x memory allocation of 5 bytes "
       "failed\n"},
      {"a name of 100,000 characters after an engine's invariant", "SELECT \"" + long_name + "\" FROM data",
       "Error: Other error: SQL error: Binder Error: Referenced column \"" + long_name +
           "\" not found in FROM clause!"},
  };
  for (const auto& c : cases) {
    const TnRun run = run_tn({"query", "words.tarnel", "-s", c.sql}, dir_);
    EXPECT_EQ(run.status, 1) << c.name;
    // Only the first 300 characters are printed on failure, as the line may hold a megabyte.
    EXPECT_TRUE(run.err.starts_with(c.head)) << c.name << ": " << run.err.substr(0, 300);
    // A head that ends in a newline, together with exactly one newline in the output and that one
    // at its end, means the output equals the head. The last case's head has no newline, so there
    // the engine may add words after "FROM clause!".
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name;
    EXPECT_TRUE(run.err.ends_with('\n')) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
  }
}

}  // namespace
}  // namespace tarnel::tui::testing
