// read_tarnel over files whose paths and columns are not what a table
// expects: a folder whose name is no UTF-8, files whose column types
// differ, a hive folder whose value does not cast, a folder for a path.
// Each answers, or fails with one line that names what is wrong; none stops.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// A query, and its rows as JSON ("[...]") or else a part of its one error line.
struct Case {
  std::string sql;
  std::string answer;
};

class ReadTarnelFiles : public ::testing::Test {
 protected:
  // Each test writes its own files: ctest runs each in a process of its own.
  static void SetUpTestSuite() { dir_ = converted_scratch_dir("read_tarnel_files", "seed", "SELECT 1 AS j"); }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // The rows of `select` as the file `name`.tarnel, written by `tn`.
  static void write(const std::string& name, const std::string& select) {
    const fs::path path = fs::path(dir_) / (name + ".tarnel");
    fs::create_directories(path.parent_path());
    const TnRun run = query("COPY (" + select + ") TO '" + name + ".tarnel' (FORMAT tarnel)");
    ASSERT_EQ(run.status, 0) << run.err;
  }

  // `name`.tarnel written, then moved to `path`, a name no SQL text can give.
  static void write_at(const std::string& path, const std::string& select) {
    write("staged", select);
    fs::create_directories(fs::path(dir_ + "/" + path).parent_path());
    fs::rename(dir_ + "/staged.tarnel", dir_ + "/" + path);
  }

  static TnRun query(const std::string& sql) { return run_tn({"query", "seed.tarnel", "-s", sql}, dir_); }

  static void expect_answers(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      const TnRun run = query(c.sql);
      if (c.answer.starts_with("[")) {
        ASSERT_EQ(run.status, 0) << c.sql << ": " << run.err;
        EXPECT_EQ(nlohmann::json::parse(run.out)["rows"], nlohmann::json::parse(c.answer)) << c.sql;
        continue;
      }
      EXPECT_EQ(run.status, 1) << c.sql << ": " << run.err;
      EXPECT_NE(run.err.find(c.answer), std::string::npos) << c.sql << ": " << run.err;
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << c.sql << ": " << run.err;  // one line
    }
  }

  static inline std::string dir_;
};

TEST_F(ReadTarnelFiles, APathThatIsNotUtf8IsReadOrNamed) {
  write_at("bad\xff/x.tarnel", "SELECT range::INTEGER AS j FROM range(3)");
  std::ofstream(dir_ + "/bad\xff/junk.tarnel") << "not a Tarnel file, though long enough to hold a footer's end";
  for (const std::string folder : {"k=1", "k=\xff"}) write_at("hx/" + folder + "/x.tarnel", "SELECT 1 AS j");
  for (const std::string path : {"kx/\xff=1/y.tarnel", "km/a=1/y.tarnel", "km/\xff=1/y.tarnel"}) {
    write_at(path, "SELECT 1 AS j");
  }
  expect_answers({
      // Its bytes that are not UTF-8 as U+FFFD.
      {"SELECT DISTINCT filename FROM read_tarnel('bad*/x.tarnel')", R"([{"filename":"bad\uFFFD/x.tarnel"}])"},
      {"SELECT count(*) AS n FROM read_tarnel('bad*/x.tarnel') WHERE filename LIKE 'bad_/%'", R"([{"n":3}])"},
      {"SELECT max(filename) AS m, count(*) AS n FROM read_tarnel('**/x.tarnel', hive_partitioning := false)",
       R"([{"m":"hx/k=\uFFFD/x.tarnel","n":5}])"},
      {"SELECT DISTINCT file_index, j FROM read_tarnel('hx/*/*.tarnel', hive_partitioning := false) ORDER BY 1",
       R"([{"file_index":0,"j":1},{"file_index":1,"j":1}])"},
      // A partition value that is no text fails only what reads it.
      {"SELECT count(*) AS n FROM read_tarnel('hx/*/*.tarnel', hive_types := {'k': INTEGER})", R"([{"n":2}])"},
      {"SELECT k FROM read_tarnel('hx/*/*.tarnel', hive_types := {'k': INTEGER})",
       "Invalid Input Error: Failed to read the hive partition value of hx/k=\uFFFD: Failed to decode string "
       "\"\uFFFD\" using URL decoding - decoded value is invalid UTF8"},
      // Its type found from the values, there is none.
      {"SELECT count(*) FROM read_tarnel('hx/*/*.tarnel')",
       "Invalid Input Error: Failed to read the hive partition value of hx/k=\uFFFD: Invalid unicode (byte sequence "
       "mismatch) detected in value construction"},
      // A key that is no text can name no column.
      {"SELECT count(*) FROM read_tarnel('kx/*/*.tarnel')",
       "Invalid Input Error: Failed to read the hive partition key of kx/\uFFFD=1: a column's name must be UTF-8"},
      {"SELECT count(*) AS n FROM read_tarnel('kx/*/*.tarnel', hive_partitioning := false)", R"([{"n":1}])"},
      {"SELECT count(*) FROM read_tarnel('km/*/*.tarnel', hive_partitioning := true, hive_types_autocast := false)",
       "Invalid Input Error: Failed to read the hive partition key of km/\uFFFD=1: a column's name must be UTF-8"},
      {"SELECT count(*) FROM read_tarnel('km/*/*.tarnel', hive_partitioning := true)",
       "Invalid Input Error: Failed to read the hive partition key of km/\uFFFD=1: a column's name must be UTF-8"},
      {"SELECT count(*) FROM read_tarnel('bad*/junk.tarnel')",
       "Failed to open Tarnel file bad\uFFFD/junk.tarnel: Other error: Malformed file"},
  });
  // The commands that show a file print its name as U+FFFD too.
  const TnRun inspect = run_tn({"inspect", "bad\xff/x.tarnel", "eof"}, dir_);
  EXPECT_EQ(inspect.status, 0) << inspect.err;
  EXPECT_EQ(inspect.out.rfind("File: bad\uFFFD/x.tarnel\n", 0), 0u) << inspect.out;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"tree", "layout", "bad\xff/x.tarnel"}, {"segments", "bad\xff/x.tarnel"}}) {
    EXPECT_EQ(run_tn(args, dir_).status, 0) << args[0];
  }
}

// Types that differ beyond their nulls, and text and bytes, which one
// column of bytes holds alike, fail naming the field and the two files,
// united by name or not; structs' members are united by name.
TEST_F(ReadTarnelFiles, FilesOfDifferingTypesFailNamingBothAndTheColumn) {
  write("types/f1", "SELECT 1::TINYINT AS a");
  write("types/f2", "SELECT 2::INTEGER AS a");
  write("hv/b=1/f", "SELECT 1::TINYINT AS a");
  write("hv/b=2/f", "SELECT 2::INTEGER AS a");
  write("members/1", "SELECT {'v': 'x'} AS r");
  write("members/2", "SELECT {'k': 1::BIGINT} AS r");
  write("members/3", "SELECT {'k': 'text'} AS r");
  write("lists/1", "SELECT [1::BIGINT] AS l");
  write("lists/2", "SELECT ['x'] AS l");
  write("texts/1", "SELECT 'a' AS v");
  write("texts/2", "SELECT 'b'::BLOB AS v");
  const std::string a = "Fail to merge schema field 'a' because its type in ";
  expect_answers({
      {"SELECT count(*) FROM read_tarnel('types/*.tarnel', union_by_name := true)",
       a + "types/f2.tarnel, i32?, is not compatible with its type in types/f1.tarnel, i8?"},
      {"SELECT count(*) FROM read_tarnel('types/*.tarnel')",
       a + "types/f2.tarnel, i32?, is not compatible with its type in types/f1.tarnel, i8?"},
      // A list's files in its own order.
      {"SELECT count(*) FROM read_tarnel(['types/f2.tarnel', 'types/f1.tarnel'], union_by_name := false)",
       a + "types/f1.tarnel, i8?, is not compatible with its type in types/f2.tarnel, i32?"},
      // A file's own partition columns come first; the others are opened once used.
      {"SELECT count(*) FROM read_tarnel('hv/*/*.tarnel')",
       a + "hv/b=2/f.tarnel, i32?, is not compatible with its type in hv/b=1/f.tarnel, i8?"},
      {"SELECT a, b FROM read_tarnel('hv/*/*.tarnel') WHERE b = 1", R"([{"a":1,"b":1}])"},
      // A member, against the file that first had it.
      {"SELECT count(*) FROM read_tarnel('members/*.tarnel')",
       "Fail to merge schema field 'r.k' because its type in members/3.tarnel, utf8?, is not compatible with its "
       "type in members/2.tarnel, i64?"},
      {"SELECT typeof(r) AS t, count(*) AS n FROM read_tarnel('members/[12].tarnel') GROUP BY 1",
       R"j([{"t":"STRUCT(v VARCHAR, k BIGINT)","n":2}])j"},
      {"SELECT count(*) FROM read_tarnel('lists/*.tarnel')",
       "Fail to merge schema field 'l[]' because its type in lists/2.tarnel, utf8?, is not compatible with its type "
       "in lists/1.tarnel, i64?"},
      {"SELECT typeof(v) AS t, count(*) AS n FROM read_tarnel('texts/*.tarnel') GROUP BY 1",
       R"([{"t":"BLOB","n":2}])"},
  });
}

// A value that does not cast to the type asked for fails a statement that
// reads it (projected, filtered, counted) with one line naming its folder,
// and no other; a folder is read as the files below it, as DuckDB reads one.
TEST_F(ReadTarnelFiles, HiveValuesFailOnlyWhereReadAndFoldersAreRead) {
  write("h/k=1/a", "SELECT 1 AS j");
  write("h/k=%/a", "SELECT 2 AS j");
  std::ofstream(dir_ + "/h/k=1/notes.txt") << "not a Tarnel file";
  fs::create_directory(dir_ + "/empty");
  const std::string typed = "read_tarnel('h/*/*.tarnel', hive_types := {'k': DOUBLE})";
  const std::string uncast =
      "Failed to read the hive partition value of h/k=%: Unable to cast '%' (from hive partition column 'K') to: "
      "'DOUBLE'";
  expect_answers({
      {"SELECT count(*) AS n FROM " + typed, R"([{"n":2}])"},
      {"SELECT j FROM " + typed + " WHERE j = 2", R"([{"j":2}])"},
      {"SELECT k FROM " + typed, uncast},
      {"SELECT * FROM " + typed, uncast},
      {"SELECT count(k) FROM " + typed, uncast},
      {"SELECT j FROM " + typed + " WHERE k = 1", uncast},
      {"SELECT j FROM " + typed + " WHERE k > 0 OR j = 1", uncast},
      {"SELECT k, j FROM read_tarnel('h') ORDER BY j", R"([{"k":"1","j":1},{"k":"%","j":2}])"},
      {"SELECT count(*) AS n FROM read_tarnel(['h/', 'h/k=1'])", R"([{"n":3}])"},
      {"SELECT count(*) FROM read_tarnel('empty')", "No files found that match the pattern \"empty\""},
  });
}

}  // namespace
}  // namespace tarnel::tui::testing
