// A table written by COPY … PARTITION_BY reads back through read_tarnel as
// through read_parquet over the same rows written alike: the columns the
// paths give (detected, or as `hive_partitioning` and `hive_types` say), in
// the same place and of the same types, filters on them, NULL partitions
// and values that need escaping in a path (read_metrics_test.cpp shows that
// the files a filter on them rules out are not read).

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "read_tarnel_fixture.hpp"

namespace tarnel::sql {
namespace {

using testing::ReadTarnelTest;

// Strings a path must escape ('/', '=', ' ', '%', a quote), and NULLs.
constexpr const char* kRows = R"(
  SELECT range::BIGINT AS i, (range % 3)::INTEGER AS b,
         CASE WHEN range % 10 = 0 THEN NULL
              ELSE ['x', 'a b', 'p/q', '50%', 'k=v', 'it''s'][range % 6 + 1] END AS s,
         'v' || range AS v, DATE '2024-01-01' + (range % 2)::INTEGER AS day
  FROM range(3000))";

class PartitionColumnsTest : public ReadTarnelTest {
 protected:
  // `kRows` partitioned by `by` into dir/<name>_tarnel/ and dir/<name>_parquet/.
  void write_partitioned(const std::string& name, const std::string& by) {
    for (const char* format : {"tarnel", "parquet"}) {
      auto copied = con_->Query("COPY (" + std::string(kRows) + ") TO '" + dir_ + "/" + name + "_" + format +
                                "' (FORMAT " + format + ", PARTITION_BY (" + by + "))");
      ASSERT_FALSE(copied->HasError()) << copied->GetError();
    }
  }

  // The same files through both readers, `depth` directories down, with
  // `options` for both and `tarnel_options` for read_tarnel.
  std::pair<std::string, std::string> readers(const std::string& name, int depth, const std::string& options = "",
                                              const std::string& tarnel_options = "") {
    std::string glob;
    for (int level = 0; level < depth; ++level) glob += "/*";
    return {"read_tarnel('" + dir_ + "/" + name + "_tarnel" + glob + "/*.tarnel'" + options + tarnel_options + ")",
            "read_parquet('" + dir_ + "/" + name + "_parquet" + glob + "/*.parquet'" + options + ")"};
  }

  // Each column's name and type, in order, or the error.
  std::string columns_of(const std::string& source) {
    auto described = con_->Query("DESCRIBE SELECT * FROM " + source);
    if (described->HasError()) return described->GetError();
    std::string columns;
    for (duckdb::idx_t row = 0; row < described->RowCount(); ++row) {
      columns += described->GetValue(0, row).ToString() + " " + described->GetValue(1, row).ToString() + "; ";
    }
    return columns;
  }

};

TEST_F(PartitionColumnsTest, ColumnsOfThePathsHaveTheirPlacesAndTypes) {
  write_partitioned("parted", "b, s");
  struct Case {
    std::string options;
    int depth;
  } cases[] = {
      {"", 2},                                                  // detected, typed by their values
      {", hive_partitioning := true", 2},                       // asked for
      {", hive_partitioning := false", 2},                      // none
      {", hive_types_autocast := false", 2},                    // every one a string
      {", hive_types := {'b': 'TINYINT'}", 2},                  // one typed, the other detected
      {", hive_types := {'b': 'VARCHAR', 's': 'VARCHAR'}", 2},  // both typed
  };
  for (const Case& c : cases) {
    const auto [tarnel, parquet] = readers("parted", c.depth, c.options);
    EXPECT_EQ(columns_of(tarnel), columns_of(parquet)) << c.options;
  }
}

TEST_F(PartitionColumnsTest, RowsAndFiltersAnswerAsParquet) {
  write_partitioned("parted", "b, s");
  write_partitioned("by_day", "day");
  const char* queries[] = {
      "SELECT * FROM {t}",
      "SELECT b, s, count(*), sum(i) FROM {t} GROUP BY ALL",
      "SELECT i, v FROM {t} WHERE b = 1",
      "SELECT * FROM {t} WHERE s IS NULL",
      "SELECT * FROM {t} WHERE s = 'p/q' OR s = '50%'",
      "SELECT i, s FROM {t} WHERE s IN ('a b', 'k=v', 'it''s') AND b <> 2",
      "SELECT * FROM {t} WHERE b = 2 AND i BETWEEN 100 AND 900",
      "SELECT i FROM {t} WHERE b + i % 7 = 3",  // a partition column with a file's
      "SELECT s, max(v) FROM {t} WHERE s LIKE '%=%' GROUP BY s",
      "SELECT b FROM {t} WHERE b > 5",          // no file left
      "SELECT count(*) FROM {t} WHERE b = 0",
      "SELECT i, b FROM {t} ORDER BY b DESC, i LIMIT 5",
  };
  for (const std::string& options : {std::string(), std::string(", predicate_pushdown := false")}) {
    const auto [tarnel, parquet] = readers("parted", 2, "", options);
    for (const char* query : queries) EXPECT_EQ(differing_rows_between(query, tarnel, parquet), 0u) << query << options;
  }
  const auto [tarnel, parquet] = readers("by_day", 1);
  for (const char* query : {"SELECT * FROM {t}", "SELECT i FROM {t} WHERE day = DATE '2024-01-02'",
                            "SELECT day, count(*) FROM {t} WHERE day > '2024-01-01' GROUP BY day"}) {
    EXPECT_EQ(differing_rows_between(query, tarnel, parquet), 0u) << query;
  }
  EXPECT_EQ(columns_of(tarnel), columns_of(parquet));
}

// DuckDB's late materialization (a top-N of columns outside its order, a
// LIMIT with an OFFSET, as the browser's pages ask) asks for the statistics
// of every column, those the paths give too.
TEST_F(PartitionColumnsTest, TopNAndPagesOfAPartitionedTableAnswerAsParquet) {
  for (const char* format : {"tarnel", "parquet"}) {
    auto copied = con_->Query("COPY (SELECT i AS id, i % 3 AS p, 'v' || i AS s FROM range(1000) t(i)) TO '" + dir_ +
                              "/pages_" + format + "' (FORMAT " + format + ", PARTITION_BY (p))");
    ASSERT_FALSE(copied->HasError()) << copied->GetError();
  }
  const char* queries[] = {
      "SELECT * FROM {t} LIMIT 5 OFFSET 0",
      "SELECT * FROM {t} LIMIT 20 OFFSET 40",
      "SELECT * FROM {t} ORDER BY id DESC LIMIT 3",
      "SELECT s FROM {t} ORDER BY p DESC, id LIMIT 4",
      "SELECT id, p FROM {t} WHERE p = 1 ORDER BY s LIMIT 2",
      "SELECT p, min(id) FROM {t} GROUP BY p",
  };
  for (const std::string& options : {std::string(), std::string(", union_by_name := true")}) {
    const auto [tarnel, parquet] = readers("pages", 1, options);
    for (const char* query : queries) EXPECT_EQ(differing_rows_between(query, tarnel, parquet), 0u) << query << options;
  }
}

TEST_F(PartitionColumnsTest, AColumnTheFilesAlsoHaveTakesThePathsValues) {
  // The files keep b; the paths' values replace it, typed as the paths say.
  for (const char* format : {"tarnel", "parquet"}) {
    auto copied = con_->Query("COPY (" + std::string(kRows) + ") TO '" + dir_ + "/kept_" + format + "' (FORMAT " +
                              format + ", PARTITION_BY (b), WRITE_PARTITION_COLUMNS true)");
    ASSERT_FALSE(copied->HasError()) << copied->GetError();
  }
  for (const std::string& options : {std::string(), std::string(", hive_types := {'b': 'VARCHAR'}")}) {
    const auto [tarnel, parquet] = readers("kept", 1, options);
    EXPECT_EQ(columns_of(tarnel), columns_of(parquet)) << options;
    for (const char* query : {"SELECT * FROM {t}", "SELECT i FROM {t} WHERE b = 1", "SELECT max(b) FROM {t}"}) {
      EXPECT_EQ(differing_rows_between(query, tarnel, parquet), 0u) << query << options;
    }
  }
}

// The first file gives the columns; the others are opened only once the
// paths' values have ruled files out: a damaged file a filter rules out
// fails no query, every query that reaches it does.
TEST_F(PartitionColumnsTest, FilesThePathsRuleOutAreNeverOpened) {
  write_partitioned("lazy", "b");
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ + "/lazy_tarnel")) {
    if (entry.is_regular_file()) paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  ASSERT_EQ(paths.size(), 3u);
  ASSERT_NE(paths[2].find("/b=2/"), std::string::npos) << paths[2];
  std::ofstream(paths[2], std::ios::trunc) << "not a Tarnel file, though long enough to hold a footer's end";
  const auto [tarnel, parquet] = readers("lazy", 1);
  for (const char* query : {"SELECT i, s, b FROM {t} WHERE b = 1", "SELECT count(*), sum(i) FROM {t} WHERE b < 2",
                            "SELECT b, count(*) FROM {t} WHERE b IN (0, 1) GROUP BY b",
                            "SELECT file_row_number, i FROM {t} WHERE b = 0 AND file_row_number < 5"}) {
    EXPECT_EQ(differing_rows_between(query, tarnel, parquet), 0u) << query;
  }
  // Opened for the scan, it fails as the scan's open; opened to find the
  // table's columns (all are, when united by name), as their inference.
  const std::string united = tarnel.substr(0, tarnel.size() - 1) + ", union_by_name := true)";
  const std::string damaged = "Failed to open Tarnel file " + paths[2] + ": Other error: Malformed file";
  const std::pair<std::string, std::string> failing[] = {
      {"SELECT count(*) FROM " + tarnel, damaged},
      {"SELECT count(*) FROM " + tarnel + " WHERE i > 5", damaged},
      {"SELECT count(*) FROM " + united + " WHERE b = 1", "Failed to infer schema: " + damaged},
  };
  for (const auto& [query, error] : failing) {
    auto result = con_->Query(query);
    ASSERT_TRUE(result->HasError()) << query;
    EXPECT_NE(result->GetError().find(error), std::string::npos) << query << ": " << result->GetError();
  }
}

TEST_F(PartitionColumnsTest, FilesOfOtherColumnsAreUnitedOnlyWhenAsked) {
  for (const char* format : {"tarnel", "parquet"}) {
    const std::string base = dir_ + "/other_" + format;
    std::filesystem::create_directories(base + "/b=0");
    std::filesystem::create_directories(base + "/b=1");
    const std::string first = "SELECT range::BIGINT AS i FROM range(5)";
    const std::string second = "SELECT range::BIGINT AS i, range * 2 AS x FROM range(5, 9)";
    if (std::string(format) == "tarnel") {
      write_file("other_tarnel/b=0/one", first);
      write_file("other_tarnel/b=1/two", second);
    } else {
      write_parquet("other_parquet/b=0/one", first);
      write_parquet("other_parquet/b=1/two", second);
    }
  }
  const auto [tarnel, parquet] = readers("other", 1);
  // The second file is never opened.
  EXPECT_EQ(differing_rows_between("SELECT * FROM {t} WHERE b = 0", tarnel, parquet), 0u);
  auto mismatch = con_->Query("SELECT * FROM " + tarnel);
  ASSERT_TRUE(mismatch->HasError());
  EXPECT_NE(mismatch->GetError().find("union_by_name := true"), std::string::npos) << mismatch->GetError();
  const auto [united, united_parquet] = readers("other", 1, ", union_by_name := true");
  EXPECT_EQ(columns_of(united), columns_of(united_parquet));
  for (const char* query : {"SELECT * FROM {t}", "SELECT i, x FROM {t} WHERE b = 1"}) {
    EXPECT_EQ(differing_rows_between(query, united, united_parquet), 0u) << query;
  }
}

TEST_F(PartitionColumnsTest, PathsThatDisagreeOrOptionsThatDoNotFitFail) {
  write_partitioned("parted", "b");
  std::filesystem::create_directories(dir_ + "/mixed/b=1");
  std::filesystem::create_directories(dir_ + "/mixed/c=1");
  write_file("mixed/b=1/one", "SELECT 1::BIGINT AS i");
  write_file("mixed/c=1/two", "SELECT 2::BIGINT AS i");
  const std::string parted = dir_ + "/parted_tarnel/*/*.tarnel";
  struct Case {
    std::string source;
    std::string error;
  } cases[] = {
      // DuckDB's line, whether it finds the types from the paths or not.
      {"'" + dir_ + "/mixed/*/*.tarnel', hive_partitioning := true",
       "Hive partition mismatch between file \"" + dir_ + "/mixed/b=1/one.tarnel\" and \"" + dir_ +
           "/mixed/c=1/two.tarnel\": key \"b\" not found"},
      {"'" + dir_ + "/mixed/*/*.tarnel', hive_partitioning := true, hive_types_autocast := false",
       "Hive partition mismatch between file"},
      {"'" + parted + "', hive_types := {'zz': 'INTEGER'}", "zz"},
      {"'" + parted + "', hive_types := 'b'", "hive_types"},
      {"'" + parted + "', hive_partitioning := false, hive_types := {'b': 'INTEGER'}", "hive_partitioning"},
  };
  for (const Case& c : cases) {
    auto result = con_->Query("SELECT * FROM read_tarnel(" + c.source + ")");
    ASSERT_TRUE(result->HasError()) << c.source;
    EXPECT_NE(result->GetError().find(c.error), std::string::npos) << c.source << ": " << result->GetError();
  }
  // Without asking, paths that disagree give no columns.
  auto detected = con_->Query("SELECT * FROM read_tarnel('" + dir_ + "/mixed/*/*.tarnel') ORDER BY i");
  ASSERT_FALSE(detected->HasError()) << detected->GetError();
  EXPECT_EQ(detected->ColumnCount(), 1u);
}

}  // namespace
}  // namespace tarnel::sql
