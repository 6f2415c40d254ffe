// Files of one table that two producers wrote, each written by DuckDB as
// Parquet and converted by `tn convert`: `tn` answers over the Tarnel files
// as DuckDB answers over the Parquet ones. Names that differ only in case
// are one column (or struct member), with and without union_by_name and in
// hive folders, and two of one file are two, named as DuckDB names them;
// text beside bytes is bytes; `union_by_name := false` is the
// default. Where `tn` refuses, its one error line names what is wrong: hive
// keys that differ (the files and the key), a type no Tarnel type holds (the
// column, its part when nested, and the file converted).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarnel/testing/case_names.hpp"

#include "duckdb_fixture.hpp"
#include "parquet_parity.hpp"
#include "run_tn.hpp"
#include "written_files.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

struct Case {
  const char* name;
  // Each file: its path without extension, and its rows.
  std::vector<std::pair<std::string, std::string>> files;
  // SQL whose FILES('glob', options…) or FILES(['path', …], options…)
  // reads the files, as read_tarnel in `tn` and read_parquet in DuckDB; or
  // "convert <path>", `tn convert` of a file's Parquet file.
  std::string statement;
  // Empty: `tn` answers as DuckDB does. Else what `tn`'s one error line holds.
  std::string refused = "";
  // DuckDB's statement, where it differs: `tn`'s default unites the files'
  // columns, as DuckDB does with union_by_name := true only.
  std::string duckdb_statement = "";
  // Names no DuckDB writer writes (two of one struct that differ only in
  // case): each name a file's rows write as the first is made the second,
  // as long, in the bytes of its Parquet and Tarnel files.
  std::vector<std::pair<std::string, std::string>> renamed = {};
};

constexpr std::string_view kConvert = "convert ";

const std::vector<Case> kCases = {
    // Names that differ only in case: one column, spelled as the first file spells it.
    {"columns",
     {{"f1", "SELECT 1 AS A, 10 AS id"}, {"f2", "SELECT 2 AS a, 20 AS ID"}},
     "SELECT * FROM FILES('f*')"},
    {"columns filtered", {{"f1", "SELECT 1 AS A, 10 AS id"}, {"f2", "SELECT 2 AS a, 20 AS ID"}},
     "SELECT count(*) AS n FROM FILES('f*') WHERE a = 2 AND Id = 20"},
    {"columns united by name",
     {{"f1", "SELECT 1 AS A, 10 AS id"}, {"f2", "SELECT 2 AS a, 20 AS ID, 'x' AS more"}},
     "SELECT * FROM FILES('f*', union_by_name := true) WHERE id > 0"},
    {"struct members",
     {{"s1", "SELECT {'K': 1, 'v': 'x'} AS r"}, {"s2", "SELECT {'V': 'y', 'k': 2} AS r"}},
     "SELECT sum(r.k) AS total, string_agg(r::VARCHAR, ',' ORDER BY r.k) AS rows FROM FILES('s*')"},
    {"struct members united by name",
     {{"s1", "SELECT {'K': 1} AS r"}, {"s2", "SELECT {'k': 2, 'Kk': 3} AS r"}},
     "SELECT r FROM FILES('s*', union_by_name := true) WHERE r.k > 0"},
    {"struct members in lists", {{"l1", "SELECT [{'K': 1}] AS l"}, {"l2", "SELECT [{'k': 2}, {'k': 3}] AS l"}},
     "SELECT l, len(l) AS n FROM FILES('l*')"},
    {"in hive folders",
     {{"h/p=1/x", "SELECT range::INTEGER AS A, {'K': range} AS r FROM range(5)"},
      {"h/p=2/x", "SELECT range::INTEGER AS a, {'k': range} AS r FROM range(5, 10)"}},
     "SELECT * FROM FILES('h/*/*') WHERE a > 2 AND r.K < 8 AND p = 2"},
    {"a hive key that is a column", {{"h/k=1/x", "SELECT 5 AS K"}, {"h/k=2/x", "SELECT 6 AS x"}},
     "SELECT * FROM FILES('h/*/*', union_by_name := true)"},
    // Two names of one file that differ only in case: two, the second named as DuckDB names it.
    {"two columns of one file",
     {{"d1", "SELECT range AS qqzza, range * 10 AS QQZZB FROM range(5)"}, {"d2", "SELECT 7::BIGINT AS QQZZA"}},
     "SELECT * FROM FILES('d*') WHERE qqzza = 7 OR qqzza_1 > 10", "",
     "SELECT * FROM FILES('d*', union_by_name := true) WHERE qqzza = 7 OR qqzza_1 > 10", {{"QQZZB", "QQZZA"}}},
    {"two columns of a later file",
     {{"d1", "SELECT 7::BIGINT AS QQZZA"}, {"d2", "SELECT range AS qqzza, range * 10 AS QQZZB FROM range(5)"}},
     "SELECT * FROM FILES('d*', union_by_name := true) WHERE qqzza < 3 OR qqzza_1 = 40", "", "",
     {{"QQZZB", "QQZZA"}}},
    {"two members of one struct",
     {{"s1", "SELECT {'kqz': range, 'KQY': range * 10} AS r FROM range(3)"}, {"s2", "SELECT {'KQZ': 5::BIGINT} AS r"}},
     "SELECT r, r.kqz_1 FROM FILES('s*') WHERE r.KQZ < 5 AND r.kqz_1 > 0", "",
     "SELECT r, r.kqz_1 FROM FILES('s*', union_by_name := true) WHERE r.KQZ < 5 AND r.kqz_1 > 0", {{"KQY", "KQZ"}}},
    {"two members of the struct of one file",
     {{"s1", "SELECT {'kqz': range, 'KQY': range * 10} AS r FROM range(3)"}},
     "SELECT r::VARCHAR AS r, r.kqz_1 FROM FILES('s1') WHERE r.kqz_1 = 10", "", "", {{"KQY", "KQZ"}}},
    {"two columns of one file in hive folders",
     {{"h/p=1/x", "SELECT range AS qqzza, range * 10 AS QQZZB FROM range(5)"},
      {"h/p=2/x", "SELECT 9::BIGINT AS QQZZB, 90::BIGINT AS qqzza"}},
     "SELECT * FROM FILES('h/*/*') WHERE qqzza_1 IN (20, 90)", "", "", {{"QQZZB", "QQZZA"}}},
    // The columns in the order of the first file as listed, then as later
    // files bring them; a glob's files in the order DuckDB's glob gives them.
    {"a list's first file orders the columns",
     {{"f0", "SELECT 1 AS A, 2 AS b"}, {"f1", "SELECT 3 AS c, 4 AS a"}},
     "SELECT * FROM FILES(['f1', 'f0'], union_by_name := true)"},
    {"a list's first file orders the columns by default",
     {{"f0", "SELECT 1 AS A, 2 AS b"}, {"f1", "SELECT 3 AS c, 4 AS a"}, {"f2", "SELECT 5 AS B, 6 AS d"}},
     "SELECT * FROM FILES(['f2', 'f0', 'f1']) WHERE a IS NULL OR a > 0", "",
     "SELECT * FROM FILES(['f2', 'f0', 'f1'], union_by_name := true) WHERE a IS NULL OR a > 0"},
    {"a glob's files in glob order",
     {{"g/b", "SELECT 1 AS x"}, {"g/B", "SELECT 2 AS y, 3 AS X"}, {"g/_a", "SELECT 4 AS z"}, {"g/10", "SELECT 5 AS w"},
      {"g/9", "SELECT 6 AS Y"}},
     "SELECT * FROM FILES('g/*', union_by_name := true)"},
    {"a list of hive folders", {{"h/k=2/x", "SELECT 1 AS a, 2 AS b"}, {"h/k=1/x", "SELECT 3 AS A, 4 AS b"}},
     "SELECT * FROM FILES(['h/k=2/x', 'h/k=1/x']) WHERE a > 0"},
    {"a list of hive folders united by name",
     {{"h/k=2/x", "SELECT 1 AS a, 2 AS b"}, {"h/k=1/x", "SELECT 3 AS A, 4 AS b"}},
     "SELECT * FROM FILES(['h/k=2/x', 'h/k=1/x'], union_by_name := true) WHERE a > 0"},
    // Text beside bytes: bytes.
    {"text and bytes",
     {{"v1", "SELECT 'a' AS v, {'w': 'x'} AS r, ['t'] AS l"},
      {"v2", "SELECT '\\xFF'::BLOB AS v, {'w': '\\xFE'::BLOB} AS r, ['\\xFD'::BLOB] AS l"}},
     "SELECT * FROM FILES('v*', union_by_name := true)"},
    {"bytes and text", {{"v1", "SELECT '\\xFF'::BLOB AS v"}, {"v2", "SELECT 'b' AS v"}},
     "SELECT * FROM FILES('v*', union_by_name := true) WHERE v <> 'c'::BLOB"},
    // union_by_name := false is the default.
    {"union_by_name := false", {{"u1", "SELECT 1 AS a, 2 AS b"}, {"u2", "SELECT 3 AS a"}},
     "SELECT * FROM FILES('u*', union_by_name := false)", "",
     "SELECT * FROM FILES('u*', union_by_name := true)"},
    {"union_by_name := false over hive folders", {{"h/p=1/x", "SELECT 1 AS a"}, {"h/p=2/x", "SELECT 2 AS A"}},
     "SELECT * FROM FILES('h/*/*', union_by_name := false) WHERE a = 2"},
    // Hive keys that differ: the files and the key.
    {"hive keys that differ", {{"h/a=1/x", "SELECT 1 AS x"}, {"h/k=2/x", "SELECT 2 AS x"}},
     "SELECT * FROM FILES('h/*/*', hive_partitioning := true)",
     "Binder Error: Hive partition mismatch between file \"h/a=1/x.tarnel\" and \"h/k=2/x.tarnel\": key \"a\" not "
     "found"},
    {"hive keys that differ in case", {{"h/K=1/x", "SELECT 1 AS x"}, {"h/k=2/x", "SELECT 2 AS x"}},
     "SELECT * FROM FILES('h/*/*', hive_partitioning := true)",
     "Hive partition mismatch between file \"h/K=1/x.tarnel\" and \"h/k=2/x.tarnel\": key \"K\" not found"},
    {"a hive key more", {{"h/a=1/x", "SELECT 1 AS x"}, {"h/a=2/b=3/x", "SELECT 2 AS x"}},
     "SELECT * FROM FILES('h/**/*', hive_partitioning := true)",
     "Hive partition mismatch between file \"h/a=1/x.tarnel\" and \"h/a=2/b=3/x.tarnel\": key \"b\" not found"},
    // What no Tarnel type holds: the column, its part when nested, and the file converted.
    {"an interval written", {}, "COPY (SELECT 1 AS i, INTERVAL 1 DAY AS iv) TO 'out.tarnel' (FORMAT tarnel)",
     "Column \"iv\" is of type INTERVAL, which no Tarnel type holds"},
    {"a map written", {}, "COPY (SELECT MAP {'a': 1} AS m) TO 'out.tarnel' (FORMAT tarnel)",
     "Column \"m\" is of type MAP(VARCHAR, INTEGER), which no Tarnel type holds"},
    {"a map in a struct in a list written", {},
     "COPY (SELECT [{'k': 1, 'm': MAP {'a': 1}}] AS l) TO 'out.tarnel' (FORMAT tarnel)",
     "Column \"l[].m\" is of type MAP(VARCHAR, INTEGER), which no Tarnel type holds"},
    {"an interval converted", {{"iv", "SELECT 1 AS i, {'d': INTERVAL 1 DAY} AS s"}}, "convert iv",
     "Column \"s.d\" of iv.parquet is of type INTERVAL, which no Tarnel type holds"},
};

// `sql` with each FILES('glob'…) as `function`('<prefix>glob.<extension>'…),
// and each FILES(['path', …]…) as `function`(['<prefix>path.<extension>', …]…).
std::string reading(const std::string& sql, const std::string& function, const std::string& prefix,
                    const std::string& extension) {
  const std::string file = "'" + prefix + "$1." + extension + "'";
  std::string out = std::regex_replace(sql, std::regex("FILES\\('([^']*)'"), function + "(" + file);
  const std::regex list("FILES\\(\\[([^\\]]*)\\]");
  std::smatch found;
  while (std::regex_search(out, found, list)) {
    const std::string paths = std::regex_replace(found[1].str(), std::regex("'([^']*)'"), file);
    out = found.prefix().str() + function + "([" + paths + "]" + found.suffix().str();
  }
  return out;
}

// The statement's rows as one text: the row type, then each row.
std::string answer_sql(const std::string& statement) {
  return "SELECT (SELECT string_agg(DISTINCT typeof(t), ', ') FROM (" + statement + ") t) || ' ' || "
         "coalesce((SELECT string_agg(t::VARCHAR, ' | ' ORDER BY t::VARCHAR) FROM (" +
         statement + ") t), '') AS answer";
}

// `file` with each `from` in its bytes as `to`, which is as long; how many it changed.
size_t rename_in(const std::string& file, const std::string& from, const std::string& to) {
  std::string bytes = bytes_of(file);
  size_t count = 0;
  for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()), ++count) {
    bytes.replace(at, from.size(), to);
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  return count;
}

// GoogleTest shows a case by its name.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Each case a test of its own: a case converts its files and runs `tn` and
// DuckDB over them.
class FilesOfTwoProducers : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { dir_ = converted_scratch_dir("two-producers", "anchor", "SELECT 1 AS one"); }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

// `tn` over a case's files (in `dir`, a folder of its own): the statement
// as it stands where it is refused, else its answer.
TnRun run_case(const Case& c, const std::string& dir, const std::string& anchor) {
  if (c.statement.starts_with(kConvert)) {
    return run_tn({"convert", "-q", c.statement.substr(kConvert.size()) + ".parquet"}, dir);
  }
  const std::string statement = reading(c.statement, "read_tarnel", "", "tarnel");
  return run_tn({"query", anchor, "-s", c.refused.empty() ? answer_sql(statement) : statement}, dir);
}

TEST_P(FilesOfTwoProducers, ReadAsDuckDbReadsThemOrRefusedNamingWhatIsWrong) {
  const Case& c = GetParam();
  const std::string dir = dir_ + "/case";
  fs::create_directories(dir);
  for (const auto& [path, rows] : c.files) {
    fs::create_directories(fs::path(dir + "/" + path).parent_path());
    if (c.statement.starts_with(kConvert)) {
      write_parquet(dir + "/" + path + ".parquet", rows);
      continue;
    }
    ASSERT_NO_FATAL_FAILURE(convert_in(dir, path, rows));
    for (const auto& [from, to] : c.renamed) {
      ASSERT_EQ(from.size(), to.size());
      if (rows.find(from) == std::string::npos) continue;
      EXPECT_GT(rename_in(dir + "/" + path + ".parquet", from, to), 0u);
      EXPECT_EQ(rename_in(dir + "/" + path + ".tarnel", from, to), 1u);
    }
  }
  const TnRun run = run_case(c, dir, dir_ + "/anchor.tarnel");
  if (!c.refused.empty()) {
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(c.refused), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(fs::exists(dir + "/out.tarnel"));
    return;
  }
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string duckdb_statement = c.duckdb_statement.empty() ? c.statement : c.duckdb_statement;
  const std::vector<std::vector<std::string>> expected = ParquetParity("").duckdb_rows(
      answer_sql(reading(duckdb_statement, "read_parquet", dir + "/", "parquet")));
  ASSERT_EQ(expected.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(run.out).at("rows").at(0).at("answer").get<std::string>(), expected[0][0]);
}

INSTANTIATE_TEST_SUITE_P(Cases, FilesOfTwoProducers, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return test::test_name_of(info.param.name); });

}  // namespace
}  // namespace tarnel::tui::testing
