// A file named as a killed writer's temporary, named by the COPY's own
// statement: the clean-up of what killed writers left beside the COPY's
// target keeps it whatever DuckDB's optimizer does with its scan. DuckDB
// answers a count from the file's metadata, drops a scan under LIMIT 0, a
// false filter or one the file's statistics rule out, and plans no scan of
// a CTE that nothing refers to: each scan was bound, and the file stays,
// byte for byte. A leftover the statement does not name goes as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "tarnel/testing/case_names.hpp"

#include "duckdb_fixture.hpp"
#include "parquet_parity.hpp"
#include "run_tn.hpp"
#include "written_files.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// Beside the target `kept/out.tarnel`, or in the folder `kept/out`.
constexpr const char* kLeftover = ".out.tarnel.tmp-9999999-0-deadbeef";
constexpr const char* kInTheFolder = ".data_0.tarnel.tmp-9999999-0-deadbeef";
// Another gone writer's temporary of the same target, which nothing names.
constexpr const char* kUnnamed = ".out.tarnel.tmp-9999999-1-deadbeef";

struct Shape {
  const char* name;
  const char* source;     // copied to the leftover's name
  const char* statement;  // `READ` is the leftover's path, `DIR` the absolute path of the working folder
  const char* error = nullptr;  // of the COPY, after DuckDB's prefixes; none for a success
  bool in_folder = false;       // the leftover is in the partitioned COPY's folder
};

void PrintTo(const Shape& c, std::ostream* out) { *out << c.name; }

constexpr const char* kCopyOnto = ") TO 'kept/out.tarnel' (FORMAT tarnel)";

const Shape kShapes[] = {
    {"a count answered from the Parquet metadata", "src.parquet", "SELECT count(*) AS n FROM read_parquet('READ')"},
    {"read_parquet under LIMIT 0", "src.parquet", "SELECT * FROM read_parquet('READ') LIMIT 0"},
    {"read_parquet under WHERE false", "src.parquet", "SELECT * FROM read_parquet('READ') WHERE false"},
    {"read_parquet under a filter its statistics rule out", "src.parquet",
     "SELECT * FROM read_parquet('READ') WHERE id > 100"},
    {"read_csv under LIMIT 0", "src.csv", "SELECT * FROM read_csv('READ') LIMIT 0"},
    {"read_json under LIMIT 0", "src.json", "SELECT * FROM read_json('READ') LIMIT 0"},
    {"read_text under LIMIT 0", "src.csv", "SELECT * FROM read_text('READ') LIMIT 0"},
    {"read_blob under WHERE false", "src.csv", "SELECT size FROM read_blob('READ') WHERE false"},
    {"parquet_metadata under WHERE false", "src.parquet",
     "SELECT row_group_id FROM parquet_metadata('READ') WHERE false"},
    {"a count of a file URL", "src.parquet", "SELECT count(*) AS n FROM read_parquet('file://DIR/READ')"},
    {"a count of a file URL of localhost", "src.parquet",
     "SELECT count(*) AS n FROM read_parquet('file://localhostDIR/READ')"},
    {"a count of a glob of a file URL", "src.parquet",
     "SELECT count(*) AS n FROM read_parquet('file://DIR/kept/.out.tarnel.tmp-*-0-deadbeef')"},
    {"a scalar subquery's count", "src.parquet", "SELECT (SELECT count(*) FROM read_parquet('READ')) AS n"},
    {"EXISTS", "src.parquet", "SELECT 1 AS x WHERE EXISTS (SELECT * FROM read_parquet('READ'))"},
    {"IN a subquery", "src.parquet", "SELECT 1 AS x WHERE 3 IN (SELECT id FROM read_parquet('READ'))"},
    {"a CTE never referenced", "src.parquet", "WITH c AS (SELECT * FROM read_parquet('READ')) SELECT 1 AS x"},
    {"a materialized CTE never referenced", "src.parquet",
     "WITH c AS MATERIALIZED (SELECT * FROM read_parquet('READ')) SELECT 1 AS x"},
    // The folder holds the file still: not empty to a COPY without OVERWRITE.
    {"a partitioned COPY into the folder", "src.parquet",
     "COPY (SELECT count(*) AS n, 0 AS p FROM read_parquet('READ')) TO 'kept/out' (FORMAT tarnel, PARTITION_BY (p))",
     "Directory \"kept/out\" is not empty!", true},
};

class FilesAStatementNames : public ::testing::TestWithParam<Shape> {
 protected:
  static void SetUpTestSuite() {
    dir_ = converted_scratch_dir("files-a-statement-names", "src", "SELECT range AS id FROM range(10)");
    for (const char* made : {"src.csv' (FORMAT csv)", "src.json' (FORMAT json)"}) {
      const TnRun run = run_tn(
          {"query", "src.tarnel", "-s", std::string("COPY (SELECT range AS id FROM range(10)) TO '") + made}, dir_);
      ASSERT_EQ(run.status, 0) << run.err;
    }
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static inline std::string dir_;
};

TEST_P(FilesAStatementNames, AreKeptWhateverTheOptimizerDoesWithTheirScans) {
  const Shape& c = GetParam();
  const std::string folder = c.in_folder ? "kept/out" : "kept";
  const std::string read = folder + "/" + (c.in_folder ? kInTheFolder : kLeftover);
  fs::create_directories(dir_ + "/" + folder);
  fs::copy_file(dir_ + "/" + c.source, dir_ + "/" + read);
  const std::string unnamed = dir_ + "/kept/" + kUnnamed;
  fs::copy_file(dir_ + "/" + c.source, unnamed);
  std::string statement = c.in_folder ? c.statement : std::string("COPY (") + c.statement + kCopyOnto;
  replace_all(statement, "READ", read);
  replace_all(statement, "DIR", dir_);

  const TnRun copied = run_tn({"query", "src.tarnel", "-s", statement}, dir_);
  if (c.error) {
    EXPECT_EQ(copied.status, 1) << copied.err;
    EXPECT_NE(copied.err.find(c.error), std::string::npos) << copied.err;
  } else {
    EXPECT_EQ(copied.status, 0) << copied.err;
    EXPECT_TRUE(fs::exists(dir_ + "/kept/out.tarnel"));
    // What no statement names goes.
    EXPECT_FALSE(fs::exists(unnamed));
  }
  EXPECT_EQ(bytes_of(dir_ + "/" + read), bytes_of(dir_ + "/" + c.source));
  fs::remove_all(dir_ + "/kept");
}

INSTANTIATE_TEST_SUITE_P(Shapes, FilesAStatementNames, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                           return test::test_name_of(info.param.name);
                         });

// DuckDB's readers find `~name/x` by that relative path, then open the home
// folder's path with `name/x` stuck on, where a COPY to `~name/out.tarnel`
// writes: both files stay, the one the reader opened too.
TEST(FilesAStatementNamesBelowATilde, StayWhereverDuckDBsReaderFindsAndOpensThem) {
  const std::string dir = converted_scratch_dir("files-named-below-a-tilde", "src", "SELECT range AS id FROM range(10)");
  const std::string found = dir + "/~name/" + kLeftover;
  const std::string opened = dir + "/h/uname/" + kLeftover;  // HOME is h/u
  for (const std::string& leftover : {found, opened}) {
    fs::create_directories(fs::path(leftover).parent_path());
    fs::copy_file(dir + "/src.parquet", leftover);
  }
  const TnRun copied = run_tn_in_shell(
      "export HOME='" + dir + "/h/u'",
      {"query", "src.tarnel", "-s",
       std::string("COPY (SELECT count(*) AS n FROM read_parquet('~name/") + kLeftover +
           "')) TO '~name/out.tarnel' (FORMAT tarnel)"},
      dir);
  EXPECT_EQ(copied.status, 0) << copied.err;
  EXPECT_TRUE(fs::exists(dir + "/h/uname/out.tarnel"));
  for (const std::string& leftover : {found, opened}) {
    EXPECT_EQ(bytes_of(leftover), bytes_of(dir + "/src.parquet")) << leftover;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnel::tui::testing
