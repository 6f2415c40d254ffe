// Scans whose columns' values nothing reads: a count(*) under filters
// computes the filters and leaves the values unread, and a scan that reads
// no value and has no filter gives its rows' count alone. DuckDB hands the
// scan the same columns whether or not their values are needed when its
// unused-columns step is off, so each query answers as over the native table
// with DuckDB's optimizers as they come, with some of them off, and with none.

#include "read_tarnel_fixture.hpp"

namespace tarnel::sql::testing {
namespace {

// Nullable, clustered and scattered columns, a float with NaNs and a struct.
constexpr const char* kRows = R"(
  SELECT range::BIGINT AS i,
         CASE WHEN range % 9 = 0 THEN NULL ELSE (hash(range) % 200)::INTEGER - 100 END AS n,
         CASE range % 7 WHEN 0 THEN 'NaN'::DOUBLE WHEN 1 THEN NULL ELSE (hash(range, 1) % 1000) / 4 END AS d,
         CASE WHEN range % 5 = 0 THEN NULL ELSE 'v' || (hash(range, 2) % 97) END AS s,
         {'a': range % 100, 'b': 'x' || (range % 10)} AS rec
  FROM range(30000))";

class UnreadColumnsTest : public ReadTarnelTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(con_->Query(std::string("CREATE TABLE native AS ") + kRows)->HasError());
    path_ = write_file("unread", "SELECT * FROM native", 4000);
    second_ = write_file("unread_second", "SELECT * FROM native WHERE i % 3 = 0", 4000);
  }

  // Runs `statement`, which sets DuckDB's optimizers up.
  void set(const std::string& statement) {
    auto done = con_->Query(statement);
    ASSERT_FALSE(done->HasError()) << done->GetError();
  }

  std::string path_;
  std::string second_;
};

TEST_F(UnreadColumnsTest, ScansOfColumnsNothingReadsAnswerAsDuckDB) {
  const std::vector<std::string> queries = {
      // count(*) under filters: on one column, several, with nulls, a float
      // with NaNs, a struct field, a LIKE and an OR the scan takes.
      "SELECT count(*) FROM {t} WHERE n > 10",
      "SELECT count(*) FROM {t} WHERE n IS NULL",
      "SELECT count(*) FROM {t} WHERE n BETWEEN -20 AND 20 AND s >= 'v5'",
      "SELECT count(*) FROM {t} WHERE d > 100",
      "SELECT count(*) FROM {t} WHERE d >= 0",
      "SELECT count(*) FROM {t} WHERE rec.a < 7",
      "SELECT count(*) FROM {t} WHERE s LIKE 'v1%'",
      "SELECT count(*) FROM {t} WHERE n > 90 OR s = 'v3'",
      "SELECT count(*) FROM {t} WHERE i > 1000000",
      // Values of the filter columns needed after all.
      "SELECT n FROM {t} WHERE n > 50",
      "SELECT DISTINCT s FROM {t} WHERE s < 'v2'",
      "SELECT count(*), sum(n) FROM {t} WHERE n < -50",
      "SELECT count(n), count(d) FROM {t} WHERE n < 0 AND d < 50",
      "SELECT n, count(*) FROM {t} WHERE n > 80 GROUP BY n",
      "SELECT count(*) FROM (SELECT * FROM {t} WHERE n > 95 UNION ALL SELECT * FROM {t} WHERE n < -95)",
      "SELECT count(*) FROM (SELECT n FROM {t} WHERE n > 95 UNION SELECT n FROM {t} WHERE n < -95)",
      "SELECT rec FROM {t} WHERE rec.a = 3",
      "SELECT i FROM {t} WHERE n > 0 ORDER BY i DESC LIMIT 5",
      "SELECT n + 1 AS m FROM {t} WHERE n > 5",
      "SELECT count(*) FILTER (WHERE d > 100), count(*) FROM {t} WHERE n > 5",
      "SELECT string_agg(s, ',' ORDER BY i) FROM {t} WHERE n > 95",
      "SELECT count(*) OVER (), n FROM {t} WHERE n > 97",
      "SELECT sum(n) OVER (ORDER BY i ROWS 2 PRECEDING) FROM {t} WHERE n < -97",
      "SELECT count(*) FROM {t} WHERE n > 5 GROUP BY s HAVING count(*) > 3",
      "SELECT count(*) FROM {t} WHERE n > 5 AND i % 4 = 1",
      "SELECT count(*) FROM {t} WHERE n + i > 20000",
      // Joins and sub-queries over filtered scans.
      "SELECT count(*) FROM {t} a JOIN {t} b ON a.n = b.n WHERE a.n > 95 AND b.d < 50",
      "SELECT a.i, b.s FROM {t} a JOIN {t} b ON a.i = b.i + 1 WHERE a.n > 98 AND b.s = 'v3'",
      "SELECT count(*) FROM {t} a WHERE a.n > 90 AND EXISTS (SELECT 1 FROM {t} b WHERE b.n = a.n + 1 AND b.d > 200)",
      "SELECT count(*) FROM {t} WHERE n > 50 AND s IN (SELECT s FROM {t} WHERE n < -90)",
      "SELECT count(*) FROM {t} WHERE n > (SELECT avg(n) FROM {t} WHERE d > 10)",
      "SELECT (SELECT count(*) FROM {t} b WHERE b.n = a.n) FROM {t} a WHERE a.i < 50",
      "WITH f AS MATERIALIZED (SELECT * FROM {t} WHERE n > 90) SELECT count(*), sum(n) FROM f",
      "SELECT count(*) FROM (SELECT n FROM {t} WHERE n > 10) WHERE n < 50",
      // No value and no filter: the rows' count alone, of a limit, of rows
      // picked by number, each row once.
      "SELECT count(*) FROM {t}",
      "SELECT count(*) FROM (SELECT 1 FROM {t} LIMIT 2500 OFFSET 26000)",
      "SELECT count(*) FROM {t} WHERE file_row_number BETWEEN 100 AND 20000",
      "SELECT 1 AS one FROM {t}",
  };
  const std::vector<std::string> settings = {"RESET disabled_optimizers",
                                             "SET disabled_optimizers = 'unused_columns'",
                                             "SET disabled_optimizers = 'unused_columns,filter_pushdown'"};
  for (const std::string& setting : settings) {
    set(setting);
    for (const std::string& query : queries) {
      if (query.find("file_row_number") != std::string::npos) {
        // The native table has no row numbers: its rows are numbered by i.
        std::string native = query;
        native.replace(native.find("file_row_number"), std::string("file_row_number").size(), "i");
        auto same = con_->Query("SELECT (" + replace(query, "read_tarnel('" + path_ + "')") + ") = (" +
                                replace(native, "native") + ")");
        ASSERT_FALSE(same->HasError()) << same->GetError();
        EXPECT_TRUE(same->GetValue(0, 0).GetValue<bool>()) << setting << ": " << query;
        continue;
      }
      EXPECT_EQ(differing_rows(query, "native", path_), 0u) << setting << ": " << query;
    }
  }
  set("RESET disabled_optimizers");
  set("PRAGMA disable_optimizer");
  for (const std::string& query : queries) {
    if (query.find("file_row_number") != std::string::npos) continue;
    EXPECT_EQ(differing_rows(query, "native", path_), 0u) << "no optimizer: " << query;
  }
}

TEST_F(UnreadColumnsTest, CountsOverSeveralFilesAnswerAsDuckDB) {
  ASSERT_FALSE(con_->Query("CREATE TABLE both_files AS SELECT * FROM native UNION ALL "
                           "SELECT * FROM native WHERE i % 3 = 0")
                   ->HasError());
  const std::string files = "read_tarnel(['" + path_ + "', '" + second_ + "'])";
  const std::vector<std::string> queries = {
      "SELECT count(*) FROM {t}",
      "SELECT count(*) FROM {t} WHERE n > 10",
      "SELECT count(*) FROM (SELECT 1 FROM {t} LIMIT 100 OFFSET 29950)",
  };
  for (const std::string& query : queries) {
    EXPECT_EQ(differing_rows_between(query, files, "both_files"), 0u) << query;
  }
  auto named = con_->Query("SELECT filename, count(*) FROM " + files + " GROUP BY ALL ORDER BY 2 DESC");
  ASSERT_FALSE(named->HasError()) << named->GetError();
  ASSERT_EQ(named->RowCount(), 2u);
  EXPECT_EQ(named->GetValue(0, 0).ToString(), path_);
  EXPECT_EQ(named->GetValue(1, 0).GetValue<int64_t>(), 30000);
  EXPECT_EQ(named->GetValue(0, 1).ToString(), second_);
  EXPECT_EQ(named->GetValue(1, 1).GetValue<int64_t>(), 10000);
}

}  // namespace
}  // namespace tarnel::sql::testing
