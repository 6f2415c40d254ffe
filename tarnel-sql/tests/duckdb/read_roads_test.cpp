// A filtered scan gives DuckDB's answer whichever road each segment's rows
// take (by parts, or the segment read whole and filtered), at selectivities
// on both sides of the line between them: with nulls, with filters on
// several columns, for count(*), one column and every column. And a segment
// is read whole where its parts would read about as much as the whole.

#include <memory>
#include <string>

#include <tarnel/array/serde/row_fetch_stats.hpp>
#include <tarnel/layout/layouts/chunked/chunked_strategy.hpp>
#include <tarnel/layout/layouts/flat/flat_strategy.hpp>
#include <tarnel/layout/layouts/flat/partial_reads.hpp>
#include <tarnel/layout/strategy/table.hpp>

#include "read_tarnel_fixture.hpp"

namespace tarnel::sql::testing {
namespace {

// Unclustered columns (hashed), a third of `d` and a fifth of `s` null, so
// that no zone is pruned and every segment's rows are chosen row by row.
constexpr const char* kRowsSql = R"(
  SELECT range::BIGINT AS i,
         (hash(range) % 100000)::INTEGER AS h,
         CASE WHEN range % 3 = 0 THEN NULL ELSE (hash(range, 1) % 100000) / 4.0 END AS d,
         CASE WHEN range % 5 = 0 THEN NULL ELSE 'value ' || (hash(range, 2) % 100000) END AS s
  FROM range(200000))";

class ReadRoadsTest : public ReadTarnelTest {
 protected:
  RowFetchCounts fetched() const { return session_.get_or_insert_default<RowFetchStats>()->counts(); }
};

TEST_F(ReadRoadsTest, FilteredScansAnswerAlikeWhicheverRoadTheRowsTake) {
  auto made = con_->Query(std::string("CREATE TABLE native AS ") + kRowsSql);
  ASSERT_FALSE(made->HasError()) << made->GetError();
  struct Road {
    const char* name;
    uint64_t whole_bytes_per_row;
  };
  const Road roads[] = {{"by parts where the tree allows", 1},
                        {"as measured", PartialReads::kDefaultWholeBytesPerRow},
                        {"whole", UINT64_MAX}};
  // Kept rows: 0.01%, 1% and 30% of h; with d and s, on several columns.
  const std::vector<std::string> filters = {"h < 10",
                                            "h < 1000",
                                            "h < 30000",
                                            "h < 1000 AND d > 10000",
                                            "d < 250 AND s >= 'value 5'",
                                            "d IS NULL AND h < 300"};
  const std::vector<std::string> selects = {"count(*)", "d", "*"};
  std::vector<uint64_t> by_parts;  // segments read by parts, by road
  for (const Road& road : roads) {
    session_.replace(PartialReads{road.whole_bytes_per_row});
    // A file of its own for each road: a table's readers are kept with its footer.
    const std::string path = write_file(std::string("roads") + std::to_string(by_parts.size()), kRowsSql, 50'000);
    const RowFetchCounts before = fetched();
    for (const std::string& filter : filters) {
      for (const std::string& select : selects) {
        const std::string query = "SELECT " + select + " FROM {t} WHERE " + filter;
        EXPECT_EQ(differing_rows(query, "native", path), 0u) << road.name << ": " << query;
      }
    }
    const RowFetchCounts after = fetched();
    by_parts.push_back((after.fetches - before.fetches) - (after.whole_reads - before.whole_reads));
  }
  // The roads differ: by parts wherever allowed reads more segments by parts
  // than the measured line, which reads some, and whole reads none.
  EXPECT_GT(by_parts[0], by_parts[1]);
  EXPECT_GT(by_parts[1], 0u);
  EXPECT_EQ(by_parts[2], 0u);
}

// Few rows of a segment are read by parts only where that reads less than
// the whole: not where their ranges, merged, stretch over four fifths of the
// segment or more, nor from a segment of at most 16 KiB (one read against
// the tree's and the parts'). Each chunk is one uncompressed segment, so x's
// bytes are its rows' 8 each, and only x is read under the filter's mask.
TEST_F(ReadRoadsTest, SegmentsAreReadWholeWhereTheirPartsWouldReadAboutAsMuch) {
  constexpr uint64_t kRows = 262'144;
  struct Case {
    const char* name;
    uint64_t segment_rows;
    const char* kept;  // the rows k marks, spread over part of each segment
    bool by_parts;
  };
  const Case cases[] = {
      // Rows 200 apart, 1,600 bytes of x: their ranges merge into one stretch.
      {"rows over three fifths of each segment", 65'536, "range % 200 = 0 AND range % 65536 < 39322", true},
      {"rows over nine tenths of each segment", 65'536, "range % 200 = 0 AND range % 65536 < 58982", false},
      {"one row of each 8 KiB segment", 1'024, "range % 1024 = 0", false},
  };
  auto flat = std::make_shared<FlatLayoutStrategy>();
  auto as_given = std::make_shared<TableStrategy>(flat, std::make_shared<ChunkedLayoutStrategy>(flat));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string rows_sql = "SELECT hash(range) AS x, CASE WHEN " + std::string(c.kept) +
                                 " THEN 0 ELSE 1 END AS k FROM range(" + std::to_string(kRows) + ")";
    const std::string native = "spans" + std::to_string(i);
    auto made = con_->Query("CREATE TABLE " + native + " AS " + rows_sql);
    ASSERT_FALSE(made->HasError()) << made->GetError();
    const std::string path = write_file(native, rows_sql, c.segment_rows, as_given);
    const RowFetchCounts before = fetched();
    auto summed = con_->Query("SELECT sum(x) FROM read_tarnel('" + path + "') WHERE k = 0");
    ASSERT_FALSE(summed->HasError()) << c.name << ": " << summed->GetError();
    const RowFetchCounts after = fetched();
    const uint64_t segments = kRows / c.segment_rows;
    EXPECT_EQ(after.fetches - before.fetches, segments) << c.name;
    EXPECT_EQ(after.whole_reads - before.whole_reads, c.by_parts ? 0 : segments) << c.name;
    if (c.by_parts) {
      EXPECT_LT((after.bytes - before.bytes) * 5, kRows * sizeof(uint64_t) * 4) << c.name;
    }
    EXPECT_EQ(differing_rows("SELECT sum(x) FROM {t} WHERE k = 0", native, path), 0u) << c.name;
  }
}

}  // namespace
}  // namespace tarnel::sql::testing
