// The same rows are the same bytes whichever road brings them to the writer:
// `tn convert` of a Parquet file, and a COPY of its rows read back from that
// Parquet file, from the convert's Tarnel file, from a DuckDB query and from
// rows DuckDB holds materialized. The roads hand the writer other batch
// sizes, strings in other buffers (a slice's neighbours, a dictionary's
// values), decimals at other widths and lists with other offsets; the row
// groups are no whole number of batches and the columns hold nulls.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"
#include "written_files.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// Past a 65,536-row chunk, in row groups that are no whole number of batches.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRows = 70'003;
#else
constexpr int kRows = 100'003;
#endif

struct Case {
  const char* name;
  const char* columns;  // over `range(kRows) t(i)`
};

const Case kCases[] = {
    {"integers", "CASE WHEN i % 5 = 0 THEN NULL ELSE i * 3 END AS n"},
    {"decimals", "CASE WHEN i % 5 = 0 THEN NULL ELSE (i * 1.25)::DECIMAL(18, 3) END AS d18, "
                 "CASE WHEN i % 7 = 0 THEN NULL ELSE (i * 1.25)::DECIMAL(38, 10) END AS d38, "
                 "CASE WHEN i % 3 = 0 THEN NULL ELSE (i % 90)::DECIMAL(4, 1) END AS d4"},
    {"doubles and booleans", "CASE WHEN i % 5 = 0 THEN NULL ELSE i / 3.0 END::DOUBLE AS f, "
                             "CASE WHEN i % 3 = 0 THEN NULL ELSE i % 7 = 0 END AS b"},
    {"timestamps", "CASE WHEN i % 1000 = 0 THEN NULL ELSE TIMESTAMP '2020-01-01' + to_seconds(i::BIGINT) END AS ts"},
    {"strings", "CASE WHEN i % 5 = 0 THEN NULL WHEN i % 11 = 0 THEN '' "
                "ELSE 'v' || (i % 1000) || repeat('x', (i % 30)::INT) END AS s, "
                "CASE WHEN i = 77777 THEN NULL ELSE 'w' || i || repeat('y', (i % 17)::INT) END AS rare, "
                "CASE WHEN i % 5 = 0 THEN NULL ELSE unhex(md5(i::VARCHAR) || md5((i * 7)::VARCHAR)) END AS blob"},
    {"lists", "CASE WHEN i % 5 = 0 THEN NULL ELSE range(i % 4) END AS l, "
              "CASE WHEN i % 5 = 0 THEN NULL ELSE ['a' || i || repeat('q', (i % 20)::INT), NULL, 'b'] END AS ls"},
    {"structs", "CASE WHEN i % 5 = 0 THEN NULL ELSE {'a': i, 'b': 'x' || i || repeat('z', (i % 20)::INT)} END AS s, "
                "CASE WHEN i % 3 = 0 THEN NULL ELSE {'a': i, 'l': range(i % 3)} END AS sl"},
    {"lists of structs", "CASE WHEN i % 3 = 0 THEN NULL "
                         "ELSE [{'a': CASE WHEN i % 2 = 0 THEN NULL ELSE i END, 'b': 'v' || i}, NULL] END AS l"},
    {"all null", "NULL::VARCHAR AS s, NULL::BIGINT AS n, NULL::DECIMAL(18, 3) AS d, NULL::INTEGER[] AS l"},
};

class SameRowsEveryRoad : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = make_scratch_dir("same-rows-every-road"); }
  void TearDown() override { fs::remove_all(dir_); }

  // The bytes of `name` in the scratch directory after `tn args` wrote it.
  std::string written(const std::vector<std::string>& args, const std::string& name) {
    const TnRun run = run_tn(args, dir_);
    EXPECT_EQ(run.status, 0) << run.err;
    return bytes_of(dir_ + "/" + name);
  }

  std::string copied(const std::string& source_file, const std::string& query, const std::string& name) {
    return written({"query", source_file, "-s", "COPY (" + query + ") TO '" + name + "' (FORMAT tarnel)"}, name);
  }

  std::string dir_;
};

TEST_F(SameRowsEveryRoad, ConvertAndEveryCopyWriteTheSameBytes) {
  write_parquet(dir_ + "/seed.parquet", "SELECT 1 AS one");
  ASSERT_EQ(run_tn({"convert", "-q", "seed.parquet"}, dir_).status, 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string rows = "SELECT " + std::string(c.columns) + " FROM range(" + std::to_string(kRows) + ") t(i)";
    write_parquet(dir_ + "/rows.parquet", rows, "ROW_GROUP_SIZE 20000");
    const std::string converted = written({"convert", "-q", "rows.parquet"}, "rows.tarnel");
    ASSERT_FALSE(converted.empty());
    const struct {
      const char* road;
      std::string bytes;
    } roads[] = {
        {"from Parquet", copied("seed.tarnel", "FROM read_parquet('rows.parquet')", "parquet.tarnel")},
        {"from Tarnel", copied("rows.tarnel", "FROM data", "tarnel.tarnel")},
        {"from a DuckDB query", copied("seed.tarnel", rows, "query.tarnel")},
        {"from rows DuckDB holds", copied("seed.tarnel", "WITH m AS MATERIALIZED (" + rows + ") FROM m", "held.tarnel")},
    };
    for (const auto& road : roads) EXPECT_TRUE(road.bytes == converted) << "COPY " << road.road;
  }
}

// Sums of doubles are added in the rows' order, whatever batches, row groups
// and workers brought them: a sum of the batches' sums would round
// otherwise. Sparse values such as 834.666…, in row groups cut across the
// zones, and one more row than a power of two.
TEST_F(SameRowsEveryRoad, FloatSumsWhateverTheChunksAndWorkers) {
  const std::string rows =
      "SELECT CASE WHEN i % 81 = 7 THEN (2504 + (i * 7919 % 32) * 77) / 3.0 END::DOUBLE AS f, "
      "CASE WHEN i % 77 = 3 THEN (i % 1000) / 3.0 + 834 END::DOUBLE AS g FROM range(1048577) t(i)";
  write_parquet(dir_ + "/rows.parquet", rows, "ROW_GROUP_SIZE 100000");
  const std::string converted = written({"convert", "-q", "rows.parquet"}, "rows.tarnel");
  ASSERT_FALSE(converted.empty());
  for (const char* workers : {"1", "16"}) {
    SCOPED_TRACE(std::string(workers) + " workers");
    auto copied_by = [&](const std::string& query, const std::string& name) {
      const TnRun run = run_tn_in_shell(std::string("export TARNEL_WORKER_THREADS=") + workers,
                                        {"query", "rows.tarnel", "-s", "COPY (" + query + ") TO '" + name + "' (FORMAT tarnel)"},
                                        dir_);
      EXPECT_EQ(run.status, 0) << run.err;
      return bytes_of(dir_ + "/" + name);
    };
    fs::copy_file(dir_ + "/rows.parquet", dir_ + "/again.parquet", fs::copy_options::overwrite_existing);
    const TnRun again = run_tn_in_shell(std::string("export TARNEL_WORKER_THREADS=") + workers,
                                        {"convert", "-q", "again.parquet"}, dir_);
    EXPECT_EQ(again.status, 0) << again.err;
    const struct {
      const char* road;
      std::string bytes;
    } roads[] = {
        {"convert", bytes_of(dir_ + "/again.tarnel")},
        {"from Parquet", copied_by("FROM read_parquet('rows.parquet')", "parquet.tarnel")},
        {"from Tarnel", copied_by("FROM read_tarnel('rows.tarnel')", "tarnel.tarnel")},
        {"from data", copied_by("FROM data", "data.tarnel")},
        {"from rows DuckDB holds", copied_by("WITH m AS MATERIALIZED (" + rows + ") FROM m", "held.tarnel")},
    };
    for (const auto& road : roads) EXPECT_TRUE(road.bytes == converted) << road.road;
  }
}

// A table of one row, and one of none, the same way.
TEST_F(SameRowsEveryRoad, TablesOfOneRowAndOfNone) {
  write_parquet(dir_ + "/seed.parquet", "SELECT 1 AS one");
  ASSERT_EQ(run_tn({"convert", "-q", "seed.parquet"}, dir_).status, 0);
  for (const char* rows : {"SELECT 'a value longer than a view' AS s, [1, 2] AS l, 1.5::DECIMAL(9, 2) AS d",
                           "SELECT NULL::VARCHAR AS s, NULL::INTEGER[] AS l, NULL::DECIMAL(9, 2) AS d",
                           "SELECT 'x' AS s, [1] AS l, 1.5::DECIMAL(9, 2) AS d WHERE false"}) {
    SCOPED_TRACE(rows);
    write_parquet(dir_ + "/rows.parquet", rows);
    const std::string converted = written({"convert", "-q", "rows.parquet"}, "rows.tarnel");
    ASSERT_FALSE(converted.empty());
    EXPECT_TRUE(copied("seed.tarnel", "FROM read_parquet('rows.parquet')", "parquet.tarnel") == converted);
    EXPECT_TRUE(copied("rows.tarnel", "FROM data", "tarnel.tarnel") == converted);
    EXPECT_TRUE(copied("seed.tarnel", rows, "query.tarnel") == converted);
  }
}

}  // namespace
}  // namespace tarnel::tui::testing
