// read_tarnel records every byte it reads of a file in the session's metrics
// ("tarnel.io.read.total_size", labelled with the file's path), so a pruned
// scan can be seen to skip the data it does not need.

#include <filesystem>

#include <tarnel/io/session.hpp>
#include <tarnel/metrics/metrics.hpp>

#include "read_tarnel_fixture.hpp"

namespace tarnel::sql::testing {
namespace {

class ReadMetricsTest : public ReadTarnelTest {
 protected:
  ReadMetricsTest() { session_.replace(MetricsSession{registry_}); }

  // Bytes read of `path` while `query` runs.
  uint64_t bytes_read_by(const std::string& query, const std::string& path) {
    const uint64_t before = bytes_read(path);
    auto result = con_->Query(query);
    EXPECT_FALSE(result->HasError()) << result->GetError();
    return bytes_read(path) - before;
  }

  uint64_t bytes_read(const std::string& path) const {
    uint64_t total = 0;
    for (const Metric& metric : registry_->snapshot()) {
      if (metric.name.view() != "tarnel.io.read.total_size") continue;
      const bool of_path = std::any_of(metric.tags.begin(), metric.tags.end(), [&](const Tag& tag) {
        return tag.key.view() == "file_path" && tag.value.view() == path;
      });
      if (of_path) total += metric.value.counter()->value();
    }
    return total;
  }

  std::shared_ptr<MetricsRegistry> registry_ = std::make_shared<DefaultMetricsRegistry>();
};

// The file's reads, its segment cache and its read requests are measured
// under the file's labels, each metric made once, in this order (the
// registry lists them as they were made).
TEST_F(ReadMetricsTest, TheFilesMetricsAreMadeInOrderUnderItsLabels) {
  const std::string path = write_file("labelled", "SELECT i AS id FROM range(100000) t(i)");
  ASSERT_FALSE(con_->Query("SELECT sum(id) FROM read_tarnel('" + path + "')")->HasError());
  std::vector<std::string> names;
  for (const Metric& metric : registry_->snapshot()) {
    const bool of_path = std::any_of(metric.tags.begin(), metric.tags.end(), [&](const Tag& tag) {
      return tag.key.view() == "file_path" && tag.value.view() == path;
    });
    const bool of_partition = std::any_of(metric.tags.begin(), metric.tags.end(), [&](const Tag& tag) {
      return tag.key.view() == "partition" && tag.value.view() == "0";
    });
    if (of_path && of_partition) names.emplace_back(metric.name.view());
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "tarnel.io.read.size", "tarnel.io.read.total_size", "tarnel.io.read.duration",
                       "tarnel.file.segments.cache.hits", "tarnel.file.segments.cache.misses",
                       "tarnel.file.segments.cache.stores", "io.requests.individual", "io.requests.coalesced",
                       "io.requests.coalesced.num_coalesced"}));
}

TEST_F(ReadMetricsTest, APrunedScanReadsOnlyTheZonesThatCanMatch) {
  constexpr uint64_t kRows = 1'000'000;
  const std::string path =
      // x is hashed so that it does not compress: its bytes show how much of it is read.
      write_file("clustered", "SELECT i AS id, hash(i) AS x FROM range(" + std::to_string(kRows) + ") t(i)");
  const std::string table = "read_tarnel('" + path + "')";
  const std::string unpushed = "read_tarnel('" + path + "', predicate_pushdown := false)";
  const std::string selective = " WHERE id BETWEEN 500000 AND 500999";

  const uint64_t everything = bytes_read_by("SELECT sum(x) FROM " + table, path);
  const uint64_t pruned = bytes_read_by("SELECT sum(x) FROM " + table + selective, path);
  const uint64_t unpruned = bytes_read_by("SELECT sum(x) FROM " + unpushed + selective, path);
  // Every value of x is read once, with or without push-down of the filter on id.
  EXPECT_GE(everything, kRows * sizeof(int64_t));
  EXPECT_GE(unpruned, kRows * sizeof(int64_t));
  // With it, one chunk of each column and the zone map.
  EXPECT_GT(pruned, 0u);
  EXPECT_LT(pruned * 4, unpruned);
}

TEST_F(ReadMetricsTest, ALongInListReadsOnlyTheZonesAMemberFallsIn) {
  constexpr uint64_t kRows = 2'000'000;
  // Sorted, but with noise in the low bits, so that reading the column costs
  // bytes in every zone.
  const std::string rows = "SELECT i * 1000 + hash(i) % 1000 AS id FROM range(" + std::to_string(kRows) + ") t(i)";
  const std::string path = write_file("listed", rows);
  // The ids of rows near the start and of the last row: their range spans
  // every zone, but only the first and the last hold one.
  auto listed = con_->Query("SELECT string_agg(id::VARCHAR, ', ') FROM (" + rows + ") WHERE id < 1000 * 50 OR id >= " +
                            std::to_string((kRows - 1) * 1000));
  ASSERT_FALSE(listed->HasError()) << listed->GetError();
  const std::string selective = " WHERE id IN (" + listed->GetValue(0, 0).ToString() + ")";
  const uint64_t pruned = bytes_read_by("SELECT count(*) FROM read_tarnel('" + path + "')" + selective, path);
  const uint64_t unpruned =
      bytes_read_by("SELECT count(*) FROM read_tarnel('" + path + "', predicate_pushdown := false)" + selective, path);
  EXPECT_GT(pruned, 0u);
  EXPECT_LT(pruned * 4, unpruned);
}

// A CASE of booleans with a constant branch is the And or Or of its parts,
// so the column a condition reads is read only where the other branch's
// zones can match (before, the whole CASE was evaluated on every row).
TEST_F(ReadMetricsTest, ACaseWithAConstantBranchReadsOnlyTheZonesItsOtherBranchCanMatch) {
  constexpr uint64_t kRows = 1'000'000;
  const std::string path =
      write_file("cases", "SELECT i AS id, md5(i::VARCHAR) AS s FROM range(" + std::to_string(kRows) + ") t(i)");
  const char* const filters[] = {
      "(CASE WHEN s = 'x' THEN 0 ELSE id END) > 999000",
      "(CASE WHEN s <> 'x' THEN id END) > 999000",
      "(CASE WHEN s = 'x' THEN NULL ELSE id END) > 999000",
      "(CASE WHEN s = 'x' THEN 0 WHEN s = 'y' THEN 1 ELSE id END) > 999000",
  };
  for (const char* filter : filters) {
    SCOPED_TRACE(filter);
    const std::string where = std::string(" WHERE ") + filter;
    auto count = con_->Query("SELECT count(*) FROM read_tarnel('" + path + "')" + where);
    ASSERT_FALSE(count->HasError()) << count->GetError();
    EXPECT_EQ(count->GetValue(0, 0).GetValue<int64_t>(), 999);
    const uint64_t pruned = bytes_read_by("SELECT count(*) FROM read_tarnel('" + path + "')" + where, path);
    const uint64_t unpruned =
        bytes_read_by("SELECT count(*) FROM read_tarnel('" + path + "', predicate_pushdown := false)" + where, path);
    EXPECT_GT(pruned, 0u);
    EXPECT_LT(pruned * 4, unpruned);
  }
}

TEST_F(ReadMetricsTest, ARangeOfAFloatColumnReadsOnlyTheZonesThatCanMatch) {
  constexpr uint64_t kRows = 1'000'000;
  // Sorted prices, a NaN in one zone only: that zone stays, as NaN is above
  // every number.
  const std::string path = write_file(
      "prices", "SELECT CASE WHEN i = 123456 THEN 'NaN'::DOUBLE ELSE i / 100 END AS price, (i / 10)::FLOAT AS f, "
                "hash(i) AS x FROM range(" + std::to_string(kRows) + ") t(i)");
  const std::string table = "read_tarnel('" + path + "')";
  const std::string unpushed = "read_tarnel('" + path + "', predicate_pushdown := false)";
  for (const std::string selective : {" WHERE price BETWEEN 5000 AND 5009.99", " WHERE price >= 9990",
                                      " WHERE price < 10", " WHERE f > 99900::FLOAT",
                                      " WHERE f BETWEEN 100 AND 110"}) {
    const uint64_t pruned = bytes_read_by("SELECT sum(x) FROM " + table + selective, path);
    const uint64_t unpruned = bytes_read_by("SELECT sum(x) FROM " + unpushed + selective, path);
    EXPECT_GE(unpruned, kRows * sizeof(int64_t)) << selective;
    EXPECT_GT(pruned, 0u) << selective;
    EXPECT_LT(pruned * 4, unpruned) << selective;
  }
}

TEST_F(ReadMetricsTest, RowsFetchedByRowNumberReadOnlyTheChunksHoldingThem) {
  const std::string path = write_file("fetched", "SELECT i AS id, hash(i) AS x FROM range(1000000) t(i)");
  const std::string table = "read_tarnel('" + path + "')";
  const uint64_t everything = bytes_read_by("SELECT * FROM " + table, path);
  // Two neighbouring rows: one chunk of each column, of about eight.
  const uint64_t fetched =
      bytes_read_by("SELECT * FROM " + table + " WHERE file_row_number IN (500000, 500001)", path);
  EXPECT_GT(fetched, 0u);
  EXPECT_LT(fetched * 4, everything);
  EXPECT_EQ(bytes_read_by("SELECT * FROM " + table + " WHERE file_row_number >= 1000000", path), 0u);
}

TEST_F(ReadMetricsTest, ATopNReadsOnlyTheChunksThatCanEnterIt) {
  // One DuckDB thread: few splits are read ahead before the top-N has a bound.
  ASSERT_FALSE(con_->Query("SET threads = 1")->HasError());
  // Every column in the top-N's own scan, as without late materialization
  // (tested below), so that the bound alone keeps chunks unread.
  ASSERT_FALSE(con_->Query("SET late_materialization_max_rows = 0")->HasError());
  const std::string path = write_file(
      "ranked", "SELECT i AS id, hash(i) AS x, 'name-' || (i % 5000) AS name FROM range(1000000) t(i)");
  const std::string top = " ORDER BY id LIMIT 10";
  const uint64_t bounded = bytes_read_by("SELECT * FROM read_tarnel('" + path + "')" + top, path);
  const uint64_t unbounded =
      bytes_read_by("SELECT * FROM read_tarnel('" + path + "', predicate_pushdown := false)" + top, path);
  // Once the first chunk has given the bound, every later one is pruned.
  EXPECT_GT(bounded, 0u);
  EXPECT_LT(bounded * 4, unbounded);
}

TEST_F(ReadMetricsTest, ATopNReadsTheOtherColumnsOnlyOfTheRowsItKeeps) {
  // Hashed values: every chunk may hold one of the largest, so the ordering
  // column is read whole, and the payload, which does not compress, is most
  // of the file.
  const std::string path =
      write_file("fetched_after", "SELECT hash(i) AS x, hash(i + 1) AS a, hash(i + 2) AS b FROM range(1000000) t(i)");
  const std::string table = "read_tarnel('" + path + "')";
  const uint64_t ordering = bytes_read_by("SELECT max(x) FROM " + table, path);
  const uint64_t everything = bytes_read_by("SELECT max(x), max(a), max(b) FROM " + table, path);
  const uint64_t top = bytes_read_by("SELECT * FROM " + table + " ORDER BY x DESC LIMIT 10", path);
  EXPECT_LT(top, ordering + (everything - ordering) / 4);
}

TEST_F(ReadMetricsTest, ATopNOverSeveralFilesFetchesItsRowsOnlyFromTheFilesHoldingThem) {
  // The largest values all in the last file; the payload, hashed, is most of
  // each file. DuckDB finds the rows by x, then fetches the rest by file and
  // row number: the other files have rows of those numbers too.
  std::vector<std::string> paths;
  for (int k = 0; k < 4; ++k) {
    const std::string x = k == 3 ? "1000000 + i" : "i";
    paths.push_back(write_file("top_part_" + std::to_string(k), "SELECT " + x +
                                                                    " AS x, hash(i) AS a, hash(i + 1) AS b FROM range(" +
                                                                    std::to_string(k * 100000) + ", " +
                                                                    std::to_string((k + 1) * 100000) + ") t(i)"));
  }
  const std::string table = "read_tarnel('" + dir_ + "/top_part_*.tarnel')";
  ASSERT_FALSE(con_->Query("SELECT count(*) FROM " + table)->HasError());  // the footers, cached
  const auto read_of = [&](const std::string& query) {
    std::vector<uint64_t> before;
    for (const std::string& path : paths) before.push_back(bytes_read(path));
    auto result = con_->Query(query);
    EXPECT_FALSE(result->HasError()) << result->GetError();
    for (size_t k = 0; k < paths.size(); ++k) before[k] = bytes_read(paths[k]) - before[k];
    return before;
  };
  const std::vector<uint64_t> top = read_of("SELECT * FROM " + table + " ORDER BY x DESC LIMIT 5");
  for (size_t k = 0; k < 3; ++k) EXPECT_LT(top[k], std::filesystem::file_size(paths[k]) / 8) << paths[k];
  EXPECT_GT(top[3], 0u);
  auto rows = con_->Query("SELECT x, a FROM " + table + " ORDER BY x DESC LIMIT 2");
  ASSERT_FALSE(rows->HasError()) << rows->GetError();
  auto expected = con_->Query("SELECT 1000000 + i AS x, hash(i) AS a FROM range(300000, 400000) t(i) ORDER BY x DESC LIMIT 2");
  EXPECT_EQ(rows->ToString(), expected->ToString());
}

TEST_F(ReadMetricsTest, CountStarReadsNoColumn) {
  // Hashed, so that the column is most of the file.
  const std::string path = write_file("counted", "SELECT hash(i) AS id FROM range(100000) t(i)");
  const uint64_t file_size = std::filesystem::file_size(path);
  EXPECT_LT(bytes_read_by("SELECT count(*) FROM read_tarnel('" + path + "')", path), file_size / 2);
}

TEST_F(ReadMetricsTest, FilesTheirStatisticsRuleOutReadNothingButTheirFooters) {
  std::vector<std::string> paths;
  for (int k = 0; k < 6; ++k) {
    paths.push_back(write_file("part_" + std::to_string(k), "SELECT i AS id, hash(i) AS x FROM range(" +
                                                                std::to_string(k * 50000) + ", " +
                                                                std::to_string((k + 1) * 50000) + ") t(i)"));
  }
  std::vector<uint64_t> footers;  // the first query opens every file
  for (const std::string& path : paths) footers.push_back(bytes_read(path));
  ASSERT_FALSE(con_->Query("SELECT count(*) FROM read_tarnel('" + dir_ + "/part_*.tarnel')")->HasError());
  for (size_t k = 0; k < paths.size(); ++k) {
    footers[k] = bytes_read(paths[k]) - footers[k];
    EXPECT_GT(footers[k], 0u) << paths[k];
  }
  // Without predicate push-down DuckDB applies the filters, yet they still
  // rule files out: a table filter, and an OR DuckDB keeps in its plan.
  for (const std::string options : {"", ", predicate_pushdown := false"}) {
    const std::string table = "read_tarnel('" + dir_ + "/part_*.tarnel'" + options + ")";
    for (const std::string filter : {"id BETWEEN 160000 AND 160099",
                                     "id BETWEEN 160000 AND 160049 OR (id BETWEEN 160050 AND 160099 AND x <> 0)"}) {
      std::vector<uint64_t> before;
      for (const std::string& path : paths) before.push_back(bytes_read(path));
      auto result = con_->Query("SELECT count(*) FROM " + table + " WHERE " + filter);
      ASSERT_FALSE(result->HasError()) << result->GetError();
      EXPECT_GE(result->GetValue(0, 0).GetValue<int64_t>(), 50) << filter << options;
      for (size_t k = 0; k < paths.size(); ++k) {
        const uint64_t read = bytes_read(paths[k]) - before[k];
        // Their footers are cached: a file ruled out is not read at all.
        if (k == 3) {
          EXPECT_GT(read, 0u) << filter << options;
        } else {
          EXPECT_EQ(read, 0u) << paths[k] << ": " << filter << options;
        }
      }
    }
  }
}

TEST_F(ReadMetricsTest, FilesAFilterOnTheirPathsRulesOutAreNotRead) {
  // Hashed, so that each file is much larger than its footer's first read.
  auto copied = con_->Query("COPY (SELECT range AS i, range % 3 AS b, hash(range) AS v FROM range(600000)) TO '" +
                            dir_ + "/parted' (FORMAT tarnel, PARTITION_BY (b))");
  ASSERT_FALSE(copied->HasError()) << copied->GetError();
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_ + "/parted")) {
    if (entry.is_regular_file()) paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  ASSERT_EQ(paths.size(), 3u);
  ASSERT_NE(paths[1].find("/b=1/"), std::string::npos) << paths[1];
  const std::string table = "read_tarnel('" + dir_ + "/parted/*/*.tarnel')";
  ASSERT_FALSE(con_->Query("SELECT count(*) FROM " + table)->HasError());  // the footers, cached
  struct Case {
    const char* filter;
    std::vector<bool> read;  // by file, b=0 to b=2
  } cases[] = {
      {"b = 1", {false, true, false}},
      {"b <> 1 AND i > 5", {true, false, true}},
      {"b = 7", {false, false, false}},
      {"b + i = 4", {true, true, true}},  // names a file's column too
  };
  for (const Case& c : cases) {
    std::vector<uint64_t> before;
    for (const std::string& path : paths) before.push_back(bytes_read(path));
    auto result = con_->Query(std::string("SELECT sum(i), max(v) FROM ") + table + " WHERE " + c.filter);
    ASSERT_FALSE(result->HasError()) << result->GetError();
    for (size_t k = 0; k < paths.size(); ++k) {
      EXPECT_EQ(bytes_read(paths[k]) > before[k], c.read[k]) << c.filter << ": " << paths[k];
    }
  }
  // EXPLAIN shows what the paths ruled out, as for DuckDB's own readers.
  auto explained = con_->Query("EXPLAIN SELECT * FROM " + table + " WHERE b = 1");
  ASSERT_FALSE(explained->HasError()) << explained->GetError();
  EXPECT_NE(explained->GetValue(1, 0).ToString().find("1/3"), std::string::npos) << explained->GetValue(1, 0).ToString();
}

TEST_F(ReadMetricsTest, ALimitReadsOnlyTheChunksHoldingItsRows) {
  // Threads enough to take many splits at once, were the limit not the scan's.
  ASSERT_FALSE(con_->Query("SET threads = 8")->HasError());
  const std::string path = write_file("limited", "SELECT i AS id, hash(i) AS x FROM range(1000000) t(i)");
  const std::string table = "read_tarnel('" + path + "')";
  const uint64_t everything = bytes_read_by("SELECT * FROM " + table, path);
  struct Case {
    const char* limit;
    const char* same_rows;  // of file_row_number, which the scan fetches alone
  } cases[] = {
      {"LIMIT 10", "file_row_number < 10"},
      {"LIMIT 10 OFFSET 500000", "file_row_number BETWEEN 500000 AND 500009"},
      {"LIMIT 5 OFFSET 999998", "file_row_number >= 999998"},  // past the last row
  };
  // Through a projection too, which keeps every row.
  for (const std::string select : {"SELECT * FROM ", "SELECT x + 1 AS y, id FROM "}) {
    for (const Case& c : cases) {
      const std::string limited = select + table + " " + c.limit;
      const std::string fetched = select + table + " WHERE " + c.same_rows;
      const uint64_t read = bytes_read_by(limited, path);
      EXPECT_GT(read, 0u) << limited;
      EXPECT_LE(read, 2 * bytes_read_by(fetched, path)) << limited;
      EXPECT_LT(read * 4, everything) << limited;  // one chunk of each column, of about eight
      EXPECT_EQ(differing_rows_between("SELECT * FROM {t}", "(" + limited + ")", "(" + fetched + ")"), 0u) << limited;
    }
  }
  // A filter leaves the limit to DuckDB: the scan cannot know which rows it keeps.
  auto filtered = con_->Query("SELECT id FROM " + table + " WHERE x % 2 = 0 LIMIT 3 OFFSET 400000");
  ASSERT_FALSE(filtered->HasError()) << filtered->GetError();
  auto expected = con_->Query("SELECT i FROM range(1000000) t(i) WHERE hash(i) % 2 = 0 LIMIT 3 OFFSET 400000");
  ASSERT_EQ(filtered->RowCount(), 3u);
  for (duckdb::idx_t row = 0; row < 3; ++row) {
    EXPECT_EQ(filtered->GetValue(0, row).ToString(), expected->GetValue(0, row).ToString()) << row;
  }
}

// Rows of nested and other columns fetched by their row numbers read a few
// byte ranges of each chunk, not the chunks, and answer as Parquet.
TEST_F(ReadMetricsTest, RowsFetchedByNumberReadOnlyTheirBytesInEveryColumn) {
  const std::string rows = R"(
    SELECT i AS id,
           CASE WHEN i % 7 = 3 THEN NULL ELSE [i % 1000, hash(i) % 1000, i % 3] END AS l,
           {'a': i % 1000, 'b': 'x' || (hash(i) % 100000)::VARCHAR} AS s,
           [i % 5, i % 3]::INTEGER[2] AS fixed,
           (hash(i) % 100000)::DECIMAL(18, 2) AS d,
           hash(i) % 3 = 0 AS flag,
           CASE WHEN i % 11 = 0 THEN NULL ELSE 7 END AS sevens,
           (i // 37) % 5 AS runs
    FROM range(200000) t(i))";
  const std::string path = write_file("fetched", rows, 65536);
  const std::string parquet = write_parquet("fetched", rows);
  const std::string table = "read_tarnel('" + path + "')";
  // Of the file's bytes, not of a whole scan's reads: those vary with how
  // the splits' reads happen to merge.
  const uint64_t file_bytes = std::filesystem::file_size(path);
  // Twice, the second time with what the first read held by the session.
  for (const char* where : {"file_row_number IN (5, 70000, 199999)", "file_row_number IN (3, 66000, 131100, 131101)",
                            "file_row_number IN (5, 70000, 199999)"}) {
    const std::string fetched = std::string("SELECT id, l, s, fixed, d, flag, sevens, runs FROM {t} WHERE ") + where;
    const uint64_t read = bytes_read_by(replace(fetched, table), path);
    EXPECT_GT(read, 0u) << where;
    EXPECT_LT(read * 10, file_bytes) << where << ": " << read << " of " << file_bytes;
    EXPECT_EQ(differing_rows_between(fetched, table, "read_parquet('" + parquet + "', file_row_number = true)"), 0u)
        << where;
  }
}

TEST_F(ReadMetricsTest, ProjectionPushdownReadsOnlyTheStructFieldsUsed) {
  // The hashed fields are most of the file. A field of `inner` is read with
  // all of `inner`, as the layouts read it.
  const char* records[] = {"CASE WHEN i % 10 = 3 THEN NULL ELSE {0} END", "{0}"};
  for (const std::string record : records) {
    const std::string fields = "{'a': i % 1000, 'big': hash(i), 'more': hash(i + 2), "
                               "'inner': {'p': i % 7, 'q': hash(i + 1)}}";
    const std::string path = write_file("records", "SELECT i AS id, " + record.substr(0, record.find("{0}")) + fields +
                                                       record.substr(record.find("{0}") + 3) +
                                                       " AS rec FROM range(100000) t(i)");
    const std::string pushed = "read_tarnel('" + path + "', projection_pushdown := true)";
    const std::string whole = "read_tarnel('" + path + "')";
    for (const char* query : {"SELECT rec.a FROM {t}", "SELECT rec.inner.p, id FROM {t}",
                              "SELECT sum(rec.a), count(rec.inner.p) FROM {t}"}) {
      const uint64_t narrow = bytes_read_by(replace(query, pushed), path);
      const uint64_t wide = bytes_read_by(replace(query, whole), path);
      EXPECT_GT(narrow, 0u) << query << " " << record;
      EXPECT_LT(narrow * 2, wide) << query << " " << record;
      EXPECT_EQ(differing_rows_between(query, pushed, whole), 0u) << query << " " << record;
    }
    // Fields read whole, the record itself, and fields under filters answer
    // alike either way.
    for (const char* query : {"SELECT rec.inner FROM {t}", "SELECT rec, rec.a FROM {t}", "SELECT * FROM {t}",
                              "SELECT id, rec.big FROM {t} WHERE rec.inner.q % 3 = 1",
                              "SELECT id, rec.inner.q FROM {t} WHERE rec.a IS NULL OR rec.a < 3",
                              "SELECT rec.a, rec.inner.p FROM {t} LIMIT 5 OFFSET 1000"}) {
      EXPECT_EQ(differing_rows_between(query, pushed, whole), 0u) << query << " " << record;
    }
  }
}

TEST_F(ReadMetricsTest, TheFirstFooterReadIsAsLargeAsTheOptionAsks) {
  // Hashed, so that the file is larger than either read.
  const std::string select = "SELECT hash(i) AS x FROM range(400000) t(i)";
  const std::string plain = write_file("plain", select);
  const std::string large = write_file("large", select);
  ASSERT_GT(std::filesystem::file_size(large), 2'000'000u);
  const uint64_t by_default = bytes_read_by("SELECT count(*) FROM read_tarnel('" + plain + "')", plain);
  const uint64_t asked =
      bytes_read_by("SELECT count(*) FROM read_tarnel('" + large + "', footer_initial_read_size_bytes := 2000000)", large);
  EXPECT_LT(by_default, 1'000'000u);
  EXPECT_GE(asked, 2'000'000u);
}

}  // namespace
}  // namespace tarnel::sql::testing
