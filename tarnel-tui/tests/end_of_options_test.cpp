// `--` ends the options of every subcommand that reads a file: a file whose
// name looks like an option or a target is read after it, exactly as the
// same file under a plain name is read without it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// A file named like an option, a copy named like a target of `inspect`, and
// the original under a plain name.
const std::string kPlain = "t.tarnel";
const std::string kOptionLike = "-t.tarnel";
const std::string kTargetLike = "footer";

struct SameRun {
  const char* name;
  std::vector<std::string> args;      // with `--`
  std::vector<std::string> expected;  // the plain run it must match
  std::string shown_name;             // the file's name, where inspect shows it
};

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

class EndOfOptions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = converted_scratch_dir("end-of-options", "t", "SELECT i, 'w' || (i % 5)::VARCHAR AS w FROM range(2000) t(i)");
    fs::copy_file(dir_ + "/" + kPlain, dir_ + "/" + kOptionLike);
    fs::copy_file(dir_ + "/" + kPlain, dir_ + "/" + kTargetLike);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static inline std::string dir_;
};

TEST_F(EndOfOptions, ReadsTheFileNamedAfterIt) {
  const std::string sql = "SELECT count(*) AS n, min(w) AS w FROM data";
  const std::vector<SameRun> cases = {
      {"inspect", {"inspect", "--", kOptionLike}, {"inspect", kPlain}, kOptionLike},
      {"inspect a target after the file", {"inspect", "--", kOptionLike, "eof"}, {"inspect", kPlain, "eof"}, kOptionLike},
      {"inspect a target before it", {"inspect", "postscript", "--json", "--", kOptionLike},
       {"inspect", kPlain, "postscript", "--json"}, kOptionLike},
      {"inspect a file named like a target", {"inspect", "--", kTargetLike}, {"inspect", kPlain}, kTargetLike},
      {"inspect a target after a file named like one", {"inspect", "--", kTargetLike, "eof"},
       {"inspect", kPlain, "eof"}, kTargetLike},
      {"tree layout", {"tree", "layout", "-v", "--", kOptionLike}, {"tree", "layout", "-v", kPlain}, ""},
      {"tree array, the mode after it", {"tree", "--", "array", kOptionLike}, {"tree", "array", kPlain}, ""},
      {"segments", {"segments", "--", kOptionLike}, {"segments", kPlain}, ""},
      {"query", {"query", "-s", sql, "--", kOptionLike}, {"query", kPlain, "-s", sql}, ""},
      {"the subcommand after it", {"--", "segments", kTargetLike}, {"segments", kPlain}, ""},
  };
  for (const SameRun& c : cases) {
    SCOPED_TRACE(c.name);
    const TnRun expected = run_tn(c.expected, dir_);
    ASSERT_EQ(expected.status, 0) << expected.err;
    TnRun run = run_tn(c.args, dir_);
    if (!c.shown_name.empty()) {
      replace_all(run.out, "File: " + c.shown_name + "\n", "File: " + kPlain + "\n");
      replace_all(run.out, "\"file_path\": \"" + c.shown_name + "\"", "\"file_path\": \"" + kPlain + "\"");
    }
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, expected.err);
    EXPECT_EQ(run.out, expected.out);
  }
}

// `convert` writes beside the input the file the input's name gives.
TEST_F(EndOfOptions, ConvertsTheFileNamedAfterIt) {
  fs::copy_file(dir_ + "/t.parquet", dir_ + "/-p.parquet");
  const TnRun run = run_tn({"convert", "-q", "--", "-p.parquet"}, dir_);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run_tn({"query", "-s", "SELECT count(*) AS n FROM data", "--", "-p.tarnel"}, dir_).out,
            run_tn({"query", "-s", "SELECT count(*) AS n FROM data", kPlain}, dir_).out);
}

}  // namespace
}  // namespace tarnel::tui::testing
