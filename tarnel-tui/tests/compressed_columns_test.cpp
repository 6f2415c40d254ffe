// Columns that the default strategy stores in particular encodings —
// timestamps at second resolution, before 1970 and at midnight (whose days
// are stored as u16, or as i8 around the epoch) as date-time parts, a
// DECIMAL(12,2) as decimal byte parts, a mostly-null and a mostly-seven
// column as sparse — converted by `tn convert`: `tn tree array` shows each
// column's encoding, and `tn query` answers comparisons with constants
// before, inside and after the range of every part (and of the calendar)
// as DuckDB does over the Parquet source.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "duckdb_fixture.hpp"
#include "parquet_parity.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSelect = R"(
  SELECT CASE WHEN i % 50 = 0 THEN NULL ELSE TIMESTAMP '2024-01-01' + to_seconds((i * 7919) % 31536000) END AS ts_s,
         TIMESTAMP '1960-03-01' + to_seconds((i * 104729) % 315360000) AS ts_old,
         CASE WHEN i % 7 = 0 THEN NULL ELSE TIMESTAMP '2024-01-01' + INTERVAL (i % 50) DAY END AS ts_days,
         TIMESTAMP '1969-12-28' + INTERVAL ((i * 31) % 100) DAY AS ts_epoch_days,
         CAST(((i * 7919) % 9999999999) * 0.01 AS DECIMAL(12,2)) AS amount,
         CASE WHEN i % 200 = 3 THEN i * 3 - 50000 END::BIGINT AS mostly_null,
         (CASE WHEN i % 100 = 42 THEN i % 1000 ELSE 7 END)::INTEGER AS mostly_seven
  FROM range(300000) t(i))";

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
    write_parquet(dir_ + "/data.parquet", kSelect);
    TnRun convert = run_tn({"convert", "-q", "data.parquet"}, dir_);
    ASSERT_EQ(convert.status, 0) << convert.err;
    parity_ = std::make_unique<ParquetParity>(dir_ + "/data.parquet");
  }
  static void TearDownTestSuite() {
    parity_.reset();
    fs::remove_all(dir_);
  }

  // For each condition, the count and a hash of the rows where it holds, in
  // one query: by tn over the file and by DuckDB over the Parquet source.
  static std::pair<std::string, std::string> answers(const std::vector<std::string>& conditions) {
    const std::string sql = row_sets_sql(conditions, " | ");
    return {ParquetParity::tn_answer(dir_, "data.tarnel", sql), parity_->duckdb_answer(sql)};
  }

  static inline std::string dir_;
  static inline std::unique_ptr<ParquetParity> parity_;
};

TEST_F(CompressedColumns, TheTreeShowsEachColumnsEncoding) {
  TnRun tree = run_tn({"tree", "array", "data.tarnel"}, dir_);
  ASSERT_EQ(tree.status, 0) << tree.err;
  const std::pair<const char*, const char*> expected[] = {
      {"ts_s", "tarnel.datetimeparts("},      {"ts_old", "tarnel.datetimeparts("},
      {"ts_days", "tarnel.datetimeparts("},   {"ts_epoch_days", "tarnel.datetimeparts("},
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
      // Midnights: days the stored type cannot hold compare as the rows do.
      {"ts_days",
       {"TIMESTAMP '1960-01-01'", "TIMESTAMP '1969-12-31'", "TIMESTAMP '2024-01-01'", "TIMESTAMP '2024-01-20'",
        "TIMESTAMP '2024-02-19'", "TIMESTAMP '2300-01-05'"}},
      {"ts_epoch_days",
       {"TIMESTAMP '1960-01-01'", "TIMESTAMP '1969-12-28'", "TIMESTAMP '1970-01-01'", "TIMESTAMP '1970-06-01'",
        "TIMESTAMP '2300-01-05'"}},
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
                                       "amount BETWEEN 100.00 AND 200000.00", "mostly_seven BETWEEN 5 AND 9",
                                       "ts_days BETWEEN TIMESTAMP '1960-01-01' AND TIMESTAMP '2024-01-10'",
                                       "ts_days BETWEEN TIMESTAMP '2024-01-10' AND TIMESTAMP '2300-01-05'",
                                       "ts_epoch_days BETWEEN TIMESTAMP '1969-12-28' AND TIMESTAMP '1970-06-01'",
                                       "ts_epoch_days BETWEEN TIMESTAMP '1960-01-01' AND TIMESTAMP '1970-01-10'"});
  EXPECT_EQ(ours, duckdb);
}

}  // namespace
}  // namespace tarnel::tui::testing
