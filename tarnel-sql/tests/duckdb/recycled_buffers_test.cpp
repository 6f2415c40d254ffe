// A scan's segment reads and decoded values live in blocks that are kept
// once freed and handed to the next request, of this query or the next, and
// DuckDB reads the decoded values in place. Whatever blocks a scan is given,
// each answer is DuckDB's own over the same rows: batches with nulls, and
// filtered batches, after batches of other values, query after query in
// one process.

#include <optional>
#include <string>
#include <vector>

#include "read_tarnel_fixture.hpp"

namespace tarnel::sql::testing {
namespace {

// Two halves unlike each other: the first dense with large values and
// long strings, the second a third null with small values and short
// strings, so that a block left from one half shows in the other.
constexpr const char* kRowsSql = R"(
  SELECT range::BIGINT AS i,
         CASE WHEN range < 200000 THEN (hash(range) % 1000000000)::INTEGER
              WHEN range % 3 = 0 THEN NULL
              ELSE (range % 50)::INTEGER END AS v,
         CASE WHEN range < 200000 THEN 'a long value of the first half ' || (hash(range, 1) % 100000)
              WHEN range % 3 = 1 THEN NULL
              ELSE 's' || (range % 13) END AS s,
         CASE WHEN range < 200000 THEN hash(range, 2) % 1000000 / 8.0
              WHEN range % 3 = 2 THEN NULL
              ELSE range % 7 END AS f
  FROM range(400000))";

class RecycledBuffersTest : public ReadTarnelTest {};

TEST_F(RecycledBuffersTest, EveryQueryAnswersAsDuckDBWhateverBlocksItsScanReuses) {
  auto made = con_->Query(std::string("CREATE TABLE native AS ") + kRowsSql);
  ASSERT_FALSE(made->HasError()) << made->GetError();
  const std::string path = write_file("recycled", kRowsSql);
  const std::vector<std::string> queries = {
      "SELECT * FROM {t}",
      // Neither a filter nor a column of text: each thread exports its split
      // a stretch at a time, into blocks freed by the stretches before.
      "SELECT i, v, f FROM {t}",
      "SELECT sum(i), sum(v), count(v), sum(f), count(f), count(*) FROM {t}",
      "SELECT f, i FROM {t} ORDER BY i LIMIT 5000 OFFSET 197500",
      // Nulls and filtered batches after the dense half's values.
      "SELECT i, v, f FROM {t} WHERE v IS NULL OR v < 20",
      "SELECT * FROM {t} WHERE i >= 200000",
      "SELECT s, f FROM {t} WHERE f IS NOT NULL AND i % 2 = 0",
      // Every row again after filtered scans.
      "SELECT v, s FROM {t}",
      "SELECT sum(v), count(v), count(s), min(s), max(s), sum(f), count(*) FROM {t}",
      "SELECT * FROM {t} ORDER BY i LIMIT 5000 OFFSET 197500",
  };
  // Twice: the second round's scans take the blocks the first freed.
  for (int round = 0; round < 2; ++round) {
    for (const std::string& query : queries) {
      EXPECT_EQ(differing_rows(query, "native", path), 0u) << "round " << round << ": " << query;
    }
  }
}

// Splits exported a stretch at a time by DuckDB's threads side by side: each
// row keeps its own row number, over every row and over a selection of them.
TEST_F(RecycledBuffersTest, RowsOfASharedSplitKeepTheirFileRowNumbers) {
  const std::string path = write_file("numbered", kRowsSql);
  const std::string parquet = write_parquet("numbered", kRowsSql);
  const std::vector<std::string> queries = {
      "SELECT i, v, f, file_row_number FROM {t}",
      "SELECT i, f, file_row_number FROM {t} WHERE file_row_number BETWEEN 150000 AND 250000",
      "SELECT file_row_number, v FROM {t} ORDER BY file_row_number LIMIT 3000 OFFSET 99000",
  };
  for (const std::string& query : queries) {
    EXPECT_EQ(differing_rows_between(query, "read_tarnel('" + path + "')",
                                     "read_parquet('" + parquet + "', file_row_number = true)"),
              0u)
        << query;
  }
}

// Every row once, in file order, with its own row number, however many of
// DuckDB's threads take the splits: those exported a stretch at a time
// (no text) and those exported whole (text), past a LIMIT's offset too.
TEST_F(RecycledBuffersTest, EveryStretchComesOnceInFileOrderWhateverTheThreads) {
  const std::string path = write_file("stretches", kRowsSql);
  const std::string t = "read_tarnel('" + path + "')";
  struct Case {
    std::string sql;
    int64_t first;  // `i` of the first row returned
    duckdb::idx_t rows;
  };
  const std::vector<Case> cases = {
      {"SELECT i, file_row_number FROM " + t, 0, 400000},
      {"SELECT i, file_row_number, f FROM " + t, 0, 400000},
      {"SELECT i, file_row_number, s FROM " + t, 0, 400000},
      {"SELECT i, file_row_number FROM " + t + " LIMIT 40000 OFFSET 290000", 290000, 40000},
  };
  for (int threads : {1, 3, 16}) {
    ASSERT_FALSE(con_->Query("SET threads = " + std::to_string(threads))->HasError());
    for (const Case& c : cases) {
      auto rows = con_->Query(c.sql);
      ASSERT_FALSE(rows->HasError()) << rows->GetError();
      EXPECT_EQ(rows->RowCount(), c.rows) << c.sql << ", " << threads << " threads";
      uint64_t misplaced = 0;
      for (duckdb::idx_t r = 0; r < rows->RowCount(); ++r) {
        const auto want = c.first + static_cast<int64_t>(r);
        misplaced += rows->GetValue(0, r).GetValue<int64_t>() != want || rows->GetValue(1, r).GetValue<int64_t>() != want;
      }
      EXPECT_EQ(misplaced, 0u) << c.sql << ", " << threads << " threads";
    }
  }
}

// DuckDB's COPY to Parquet makes its row groups of whole vectors of the
// scan's, and a split's last vector is short: how many splits the read-ahead
// joins into one task shows in the bytes, which one to sixteen threads agree on.
TEST_F(RecycledBuffersTest, ACopyToParquetOfAPlainScanWritesTheSameBytesWhateverTheThreads) {
  const std::string path = write_file("copied", kRowsSql);
  const std::string out = dir_ + "/copied.parquet";
  std::optional<std::string> first;
  for (int threads : {1, 3, 5, 16}) {
    ASSERT_FALSE(con_->Query("SET threads = " + std::to_string(threads))->HasError());
    auto copied = con_->Query("COPY (SELECT i, v, f FROM read_tarnel('" + path + "')) TO '" + out + "' (FORMAT parquet)");
    ASSERT_FALSE(copied->HasError()) << copied->GetError();
    auto bytes = con_->Query("SELECT md5(content) FROM read_blob('" + out + "')");
    ASSERT_FALSE(bytes->HasError()) << bytes->GetError();
    const std::string digest = bytes->GetValue(0, 0).ToString();
    if (!first) first = digest;
    EXPECT_EQ(digest, *first) << threads << " threads";
  }
}

}  // namespace
}  // namespace tarnel::sql::testing
