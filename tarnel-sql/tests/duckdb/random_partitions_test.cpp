// Random rows written as hive folders by `COPY … PARTITION_BY`, by one
// partition column and by two: queries over them that rule files out by the
// paths' values answer as DuckDB does over the same rows written as Parquet
// folders alike. The partition filters keep files at the start, the middle
// and the end of the list (none, all, and scattered ones too), each under a
// plain count, `file_index` filters, a filter on a data column, top-N and
// LIMIT/OFFSET (which DuckDB's late materialization answers by fetching rows
// by file index and row number); with and without `union_by_name`. Each
// query is a statement of its own: DuckDB late-materializes one top-N or
// LIMIT of a statement.
//
// Every column is a function of the row's `i`, so a row fetched from the
// wrong file or place shows. CI runs seed 1 (under the sanitizer, a share
// of the cases); a failure names its seed (random_seeds.hpp repeats it):
//
//     TARNEL_RANDOM_SEEDS=20 build/release/tarnel-sql/tarnel-sql-duckdb-tests --gtest_filter='*RandomPartitions*'
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <tarnel/testing/random_columns.hpp>
#include <tarnel/testing/random_seeds.hpp>

#include "read_tarnel_fixture.hpp"

namespace tarnel::sql {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kRows = 20000;

// The partitions of `seed`: values of `a` and of `b`.
struct Partitions {
  uint64_t a = 0;
  uint64_t b = 0;
};

Partitions partitions_of(uint64_t seed) { return {3 + seed % 4, 2 + seed / 4 % 3}; }

// Each column as a function of `i`.
struct Column {
  std::string name;
  std::string of_i;
};

// Hashes of `i` that differ by column (`salt`) and by seed: several
// arguments of one hash would make the partition columns depend on each
// other.
std::string hash_of_i(uint64_t seed, uint64_t salt) {
  return "hash(i + " + std::to_string((seed * 16 + salt) * 1000000) + ")";
}

std::vector<Column> columns_of(uint64_t seed) {
  const Partitions parts = partitions_of(seed);
  return {
      {"x", "(" + hash_of_i(seed, 0) + " % 1000)::INTEGER"},
      {"s", "CASE WHEN i % 13 = 0 THEN NULL ELSE 's' || (" + hash_of_i(seed, 1) + " % 97) END"},
      {"a", "(" + hash_of_i(seed, 2) + " % " + std::to_string(parts.a) + ")::INTEGER"},
      {"b", "(" + hash_of_i(seed, 3) + " % " + std::to_string(parts.b) + ")::INTEGER"},
  };
}

std::string rows_sql(uint64_t seed) {
  std::string sql = "SELECT i";
  for (const Column& column : columns_of(seed)) sql += ", " + column.of_i + " AS " + column.name;
  return sql + " FROM (SELECT range::BIGINT AS i FROM range(" + std::to_string(kRows) + "))";
}

// Whether a row's columns are those of its `i`.
std::string consistent_sql(uint64_t seed) {
  std::string sql = "true";
  for (const Column& column : columns_of(seed)) sql += " AND " + column.name + " IS NOT DISTINCT FROM " + column.of_i;
  return sql;
}

// One question, a statement over `{t}` giving one text.
struct Case {
  std::string name;
  std::string sql;
};

// How many rows, which ones, and whether each is its `i`'s.
std::string rows_answer(uint64_t seed, const std::string& rows) {
  return "SELECT count(*) || '/' || count(DISTINCT i) || '/' || coalesce(sum(hash(i)), 0) || '/' || "
         "count(*) FILTER (WHERE NOT (" + consistent_sql(seed) + ")) FROM (" + rows + ")";
}

// A LIMIT without an order keeps rows of the scan's choosing: how many,
// distinct, passing `where` and each its `i`'s.
std::string limit_answer(uint64_t seed, const std::string& where, const std::string& limit) {
  return "SELECT count(*) || '/' || count(DISTINCT i) || '/' || count(*) FILTER (WHERE NOT coalesce(" + where +
         ", false)) || '/' || count(*) FILTER (WHERE NOT (" + consistent_sql(seed) +
         ")) FROM (SELECT * FROM {t} WHERE " + where + " " + limit + ")";
}

// Every partition filter under every shape of query. The sanitizer build,
// where each case costs more, takes one in `kSanitizedShare`: a diagonal
// over filters and shapes, moved by the seed, so that each filter meets
// shapes of every kind.
constexpr size_t kSanitizedShare = 4;

std::vector<Case> cases_of(uint64_t seed, size_t files) {
  const Partitions parts = partitions_of(seed);
  const std::string last_a = std::to_string(parts.a - 1), mid_a = std::to_string(parts.a / 2);
  const std::string last_b = std::to_string(parts.b - 1);
  // Files at the start, the middle and the end of the list, and none, all
  // and scattered ones (by the second column, or a data column's filter
  // where it is no partition column).
  const std::vector<std::string> kept_files{
      "a = 0",
      "a = " + mid_a,
      "a = " + last_a,
      "a IN (0, " + last_a + ")",
      "b = " + last_b,
      "a >= 0",
      "a > " + last_a,
  };
  // What follows the partition filter: `file_index` filters, top-N (with an
  // offset, a data filter, and by the partition columns, whose dynamic
  // filter rules files out as the scan runs), and LIMIT/OFFSET.
  const std::vector<std::string> rows_after{
      "",
      " AND file_index >= 0",
      " AND file_index = " + std::to_string(files - 1),
      " AND file_index BETWEEN 1 AND " + std::to_string(files >= 2 ? files - 2 : 0),
      " ORDER BY x DESC, i LIMIT 3",
      " ORDER BY x DESC, i LIMIT 40 OFFSET 5",
      " AND x < 300 ORDER BY s DESC NULLS LAST, i LIMIT 10",
      " ORDER BY a DESC, b, i DESC LIMIT 5",
  };
  const std::vector<std::pair<std::string, std::string>> limits_after{
      {"", "LIMIT 60"},
      {"", "LIMIT 1000 OFFSET 300"},
      {" AND x >= 500", "LIMIT 200"},
  };
  std::vector<Case> cases;
  for (size_t filter = 0; filter < kept_files.size(); ++filter) {
    const std::string& where = kept_files[filter];
    const auto taken = [&](size_t shape) {
      return !test::kSanitizedBuild || (filter + shape + seed) % kSanitizedShare == 0;
    };
    for (size_t shape = 0; shape < rows_after.size(); ++shape) {
      if (!taken(shape)) continue;
      const std::string& rest = rows_after[shape];
      cases.push_back({where + rest, rows_answer(seed, "SELECT i, x, s, a, b FROM {t} WHERE " + where + rest)});
    }
    for (size_t limit = 0; limit < limits_after.size(); ++limit) {
      if (!taken(rows_after.size() + limit)) continue;
      const auto& [also, rest] = limits_after[limit];
      cases.push_back({where + also + " " + rest, limit_answer(seed, where + also, rest)});
    }
    // The count alone of a LIMIT's rows, whose columns nothing reads.
    if (taken(rows_after.size() + limits_after.size())) {
      cases.push_back({"count(*) of " + where + " LIMIT 1000",
                       "SELECT count(*) || '' FROM (SELECT x, s FROM {t} WHERE " + where + " LIMIT 1000)"});
    }
  }
  return cases;
}

// The files under `dir` with extension `extension`, as paths below it
// without the extension, in order.
std::vector<std::string> listed_files(const std::string& dir, const std::string& extension) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.path().extension() != extension) continue;
    files.push_back(fs::relative(entry.path(), dir).replace_extension().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class RandomPartitions : public testing::ReadTarnelTest {
 protected:
  // The one text `sql` answers, or its error.
  std::string answer(const std::string& sql) {
    auto result = con_->Query(sql);
    if (result->HasError()) return "error: " + result->GetError();
    if (result->RowCount() != 1) return "rows: " + std::to_string(result->RowCount());
    return result->GetValue(0, 0).ToString();
  }

  // Whether `sql` ran; its error fails the test.
  bool run(const std::string& sql) {
    auto result = con_->Query(sql);
    EXPECT_FALSE(result->HasError()) << result->GetError() << "\n" << sql;
    return !result->HasError();
  }
};

TEST_F(RandomPartitions, FilteredHiveFoldersAnswerAsDuckDbOverParquetFolders) {
  // Statements of a few thousand rows each: more threads only wait on each other.
  ASSERT_TRUE(run("SET threads = 4"));
  for (const uint64_t seed : test::random_seeds()) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " (TARNEL_RANDOM_SEED=" << seed << " TARNEL_RANDOM_SEEDS=1)");
    const std::string dir = dir_ + "/seed" + std::to_string(seed);
    fs::create_directories(dir);
    for (const std::string by : {"a", "a, b"}) {
      const std::string tarnel = dir + "/tarnel_" + std::to_string(by.size());
      const std::string parquet = dir + "/parquet_" + std::to_string(by.size());
      for (const auto& [format, to] : {std::pair{"tarnel", tarnel}, std::pair{"parquet", parquet}}) {
        ASSERT_TRUE(
            run("COPY (" + rows_sql(seed) + ") TO '" + to + "' (FORMAT " + format + ", PARTITION_BY (" + by + "))"));
      }
      // A file index is a place in the list: both lists must be alike.
      const std::vector<std::string> files = listed_files(tarnel, ".tarnel");
      ASSERT_EQ(files, listed_files(parquet, ".parquet")) << by;
      for (const std::string options : {"", ", union_by_name := true"}) {
        const std::string ours = "read_tarnel('" + tarnel + "/**/*.tarnel'" + options + ")";
        const std::string theirs = "read_parquet('" + parquet + "/**/*.parquet'" + options + ")";
        for (const Case& c : cases_of(seed, files.size())) {
          EXPECT_EQ(answer(replace(c.sql, ours)), answer(replace(c.sql, theirs)))
              << "PARTITION_BY (" << by << ")" << options << ": " << c.name;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarnel::sql
