// Columns that the default strategy stores in particular encodings —
// timestamps at second resolution and before 1970 as date-time parts, a
// DECIMAL(12,2) as decimal byte parts, a mostly-null and a mostly-seven
// column as sparse — converted by `tn convert`: `tn tree array` shows each
// column's encoding, and `tn query` answers comparisons with constants
// before, inside and after the range of every part (and of the calendar)
// as DuckDB does over the Parquet source.
#include <gtest/gtest.h>

#include <duckdb.hpp>

#include <filesystem>
#include <sstream>

#include <nlohmann/json.hpp>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"
#include "tarnel/sql/offline_database.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSelect = R"(
  SELECT CASE WHEN i % 50 = 0 THEN NULL ELSE TIMESTAMP '2024-01-01' + to_seconds((i * 7919) % 31536000) END AS ts_s,
         TIMESTAMP '1960-03-01' + to_seconds((i * 104729) % 315360000) AS ts_old,
         CAST(((i * 7919) % 9999999999) * 0.01 AS DECIMAL(12,2)) AS amount,
         CASE WHEN i % 200 = 3 THEN i * 3 - 50000 END::BIGINT AS mostly_null,
         (CASE WHEN i % 100 = 42 THEN i % 1000 ELSE 7 END)::INTEGER AS mostly_seven
  FROM range(300000) t(i))";

std::string sql_literal(const std::string& value) {
  std::string out = "'";
  for (char c : value) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// The lines of the tree under the first node named `column`, itself included.
std::string subtree_of(const std::string& tree, const std::string& column) {
  std::istringstream lines(tree);
  std::string line;
  std::string out;
  size_t depth = std::string::npos;
  while (std::getline(lines, line)) {
    const size_t indent = line.find_first_not_of(' ');
    if (depth == std::string::npos) {
      if (indent != std::string::npos && line.compare(indent, column.size() + 2, column + ": ") == 0) depth = indent;
      if (depth == std::string::npos) continue;
    } else if (indent <= depth) {
      break;
    }
    out += line + "\n";
  }
  return out;
}

class CompressedColumns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::canonical(make_scratch_dir("compressed_columns")).string();
    parquet_ = dir_ + "/data.parquet";
    write_parquet(parquet_, kSelect);
    TnRun convert = run_tn({"convert", "-q", "data.parquet"}, dir_);
    ASSERT_EQ(convert.status, 0) << convert.err;
    db_ = sql::open_offline_database();
    con_ = std::make_unique<duckdb::Connection>(*db_);
  }
  static void TearDownTestSuite() {
    con_.reset();
    db_.reset();
    fs::remove_all(dir_);
  }

  // For each condition, the count and a hash of the rows where it holds, in
  // one query: by tn over the file and by DuckDB over the Parquet source.
  static std::pair<std::string, std::string> answers(const std::vector<std::string>& conditions) {
    std::string sql = "SELECT concat_ws(' | '";
    for (const std::string& where : conditions) {
      sql += ", (SELECT count(*) || '/' || coalesce(sum(hash(file_row_number)), 0) FROM data WHERE " + where + ")";
    }
    sql += ") AS answer";
    TnRun query = run_tn({"query", "data.tarnel", "-s", sql}, dir_);
    EXPECT_EQ(query.status, 0) << query.err << "\n" << sql;
    std::string ours;
    if (query.status == 0) ours = nlohmann::json::parse(query.out).at("rows")[0].at("answer").get<std::string>();
    std::string over_parquet = sql;
    const std::string source = "FROM read_parquet(" + sql_literal(parquet_) + ", file_row_number = true)";
    for (size_t at = over_parquet.find("FROM data"); at != std::string::npos; at = over_parquet.find("FROM data", at)) {
      over_parquet.replace(at, 9, source);
    }
    auto result = con_->Query(over_parquet);
    EXPECT_FALSE(result->HasError()) << result->GetError();
    return {ours, result->HasError() ? "" : result->GetValue(0, 0).ToString()};
  }

  static inline std::string dir_;
  static inline std::string parquet_;
  static inline std::unique_ptr<duckdb::DuckDB> db_;
  static inline std::unique_ptr<duckdb::Connection> con_;
};

TEST_F(CompressedColumns, TheTreeShowsEachColumnsEncoding) {
  TnRun tree = run_tn({"tree", "array", "data.tarnel"}, dir_);
  ASSERT_EQ(tree.status, 0) << tree.err;
  const std::pair<const char*, const char*> expected[] = {
      {"ts_s", "tarnel.datetimeparts("},      {"ts_old", "tarnel.datetimeparts("},
      {"amount", "tarnel.decimal_byte_parts("}, {"mostly_null", "tarnel.sparse("},
      {"mostly_seven", "tarnel.sparse("},
  };
  for (const auto& [column, encoding] : expected) {
    const std::string subtree = subtree_of(tree.out, column);
    ASSERT_FALSE(subtree.empty()) << column << " is not in the tree";
    EXPECT_NE(subtree.find(encoding), std::string::npos) << column << "\n" << subtree;
  }
}

TEST_F(CompressedColumns, ComparisonsAnswerAsDuckDbOverTheParquetSource) {
  // Days below and above an unsigned 16-bit part, around the epoch (negative
  // seconds), a stored value and its neighbours within the day and the
  // second, and past the calendar our timestamps cover.
  const std::pair<const char*, std::vector<const char*>> constants_by_column[] = {
      {"ts_s",
       {"TIMESTAMP '1960-01-01'", "TIMESTAMP '1969-12-31 23:59:59'", "TIMESTAMP '1970-01-01'",
        "TIMESTAMP '2024-01-01 02:11:59'", "TIMESTAMP '2024-01-01 02:11:59.5'", "TIMESTAMP '2024-01-01 02:12:00'",
        "TIMESTAMP '2024-06-15 12:34:56'", "TIMESTAMP '2149-06-06'", "TIMESTAMP '2200-01-01'",
        "TIMESTAMP '20000-01-01'"}},
      {"ts_old",
       {"TIMESTAMP '1800-01-01'", "TIMESTAMP '1960-03-01'", "TIMESTAMP '1965-07-04 10:00:00.25'",
        "TIMESTAMP '1969-12-31 23:59:59'", "TIMESTAMP '1970-01-01'", "TIMESTAMP '2100-01-01'",
        "TIMESTAMP '-20000-01-01'"}},
      {"amount", {"0", "79.19", "79.195", "5000000.00", "99999999.99", "-1", "100000000000"}},
      {"mostly_null", {"-49991", "0"}},
      {"mostly_seven", {"7", "942", "1000"}},
  };
  for (const auto& [column, constants] : constants_by_column) {
    SCOPED_TRACE(column);
    std::vector<std::string> conditions;
    for (const char* constant : constants) {
      for (const char* op : {"<", "<=", "=", "<>", ">", ">="}) conditions.push_back(std::string(column) + " " + op + " " + constant);
    }
    const auto [ours, duckdb] = answers(conditions);
    EXPECT_EQ(ours, duckdb);
  }
  const auto [ours, duckdb] = answers({"ts_s IS NULL", "mostly_null IS NULL", "mostly_null IS NOT NULL",
                                       "ts_s BETWEEN TIMESTAMP '2024-03-01' AND TIMESTAMP '2024-03-02'",
                                       "amount BETWEEN 100.00 AND 200000.00", "mostly_seven BETWEEN 5 AND 9"});
  EXPECT_EQ(ours, duckdb);
}

}  // namespace
}  // namespace tarnel::tui::testing
