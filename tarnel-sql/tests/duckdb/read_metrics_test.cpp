// read_tarnel records every byte it reads of a file in the session's metrics
// ("tarnel.io.read.total_size", labelled with the file's path), so a pruned
// scan can be seen to skip the data it does not need.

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

TEST_F(ReadMetricsTest, ARangeOfAFloatColumnReadsOnlyTheZonesThatCanMatch) {
  constexpr uint64_t kRows = 1'000'000;
  // Sorted prices, a NaN in one zone only: that zone stays, as NaN is above
  // every number. Past the first rows `mostly_nan` is NaN only: those zones
  // hold no number, which their NaN counts show.
  const std::string path = write_file(
      "prices", "SELECT CASE WHEN i = 123456 THEN 'NaN'::DOUBLE ELSE i / 100 END AS price, (i / 10)::FLOAT AS f, "
                "CASE WHEN i < 50000 THEN i / 100 ELSE 'NaN'::DOUBLE END AS mostly_nan, "
                "hash(i) AS x FROM range(" + std::to_string(kRows) + ") t(i)");
  const std::string table = "read_tarnel('" + path + "')";
  const std::string unpushed = "read_tarnel('" + path + "', predicate_pushdown := false)";
  for (const std::string selective : {" WHERE price BETWEEN 5000 AND 5009.99", " WHERE price >= 9990",
                                      " WHERE price < 10", " WHERE f > 99900::FLOAT",
                                      " WHERE f BETWEEN 100 AND 110", " WHERE mostly_nan < 10",
                                      " WHERE mostly_nan BETWEEN 5 AND 6"}) {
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
  const std::string table = "read_tarnel('" + dir_ + "/part_*.tarnel')";
  std::vector<uint64_t> footers;  // the first query opens every file
  for (const std::string& path : paths) footers.push_back(bytes_read(path));
  ASSERT_FALSE(con_->Query("SELECT count(*) FROM " + table)->HasError());
  for (size_t k = 0; k < paths.size(); ++k) {
    footers[k] = bytes_read(paths[k]) - footers[k];
    EXPECT_GT(footers[k], 0u) << paths[k];
  }
  std::vector<uint64_t> before;
  for (const std::string& path : paths) before.push_back(bytes_read(path));
  auto result = con_->Query("SELECT sum(x), count(*) FROM " + table + " WHERE id BETWEEN 160000 AND 160099");
  ASSERT_FALSE(result->HasError()) << result->GetError();
  EXPECT_EQ(result->GetValue(1, 0).GetValue<int64_t>(), 100);
  for (size_t k = 0; k < paths.size(); ++k) {
    const uint64_t read = bytes_read(paths[k]) - before[k];
    // Their footers are cached: a file ruled out is not read at all.
    if (k == 3) {
      EXPECT_GT(read, 0u);
    } else {
      EXPECT_EQ(read, 0u) << paths[k];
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
