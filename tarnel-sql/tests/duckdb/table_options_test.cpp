// The named parameters of read_tarnel: every value answers as DuckDB does
// over the same rows, and values the scan cannot use are refused.

#include "read_tarnel_fixture.hpp"

namespace tarnel::sql {
namespace {

using testing::ReadTarnelTest;

// Both tests splice an option's text into a read_tarnel call after the path. The first runs each
// query over that call and over read_parquet on a file made from the same rows, and the second
// looks for an expected piece of text in the error.
class TableOptionsTest : public ReadTarnelTest {};

TEST_F(TableOptionsTest, EveryOptionAnswersAsDuckDB) {
  const std::string path = write_file("mixed", testing::kMixedRows, 2000);
  const std::string parquet = write_parquet("mixed", testing::kMixedRows);
  // Each entry goes in as it stands after a comma, so one entry can set two parameters, as the
  // NULL one does.
  const char* options[] = {
      "scan_concurrency := 1",
      "scan_concurrency := 64",
      "scan_concurrency := 18446744073709551615",  // read as the most the scan takes
      "footer_initial_read_size_bytes := 0",
      "footer_initial_read_size_bytes := 10000000",
      "projection_pushdown := true",
      "projection_pushdown := false",
      "predicate_pushdown := false",
      "scan_concurrency := NULL, predicate_pushdown := NULL",
  };
  // {t} stands for the table function call under comparison. The LIMIT 7 OFFSET 2990 query has no
  // ORDER BY, so it matches only while both scans give rows in the same order.
  const char* queries[] = {
      "SELECT i, s, d FROM {t}",
      "SELECT count(*), sum(small) FROM {t} WHERE small < 100",
      "SELECT i, price FROM {t} WHERE s LIKE 'value 9%' OR flag",
      "SELECT i FROM {t} ORDER BY i DESC LIMIT 3",
      "SELECT rec.b, i FROM {t} WHERE small < 500",  // a struct field alone
      "SELECT i, s FROM {t} LIMIT 7 OFFSET 2990",
  };
  for (const char* option : options) {
    for (const char* query : queries) {
      // Nine options times six queries make 54 comparisons; EXPECT lets the rest run after a
      // mismatch.
      EXPECT_EQ(differing_rows_between(query, "read_tarnel('" + path + "', " + option + ")",
                                       "read_parquet('" + parquet + "')"),
                0u)
          << option << ": " << query;
    }
  }
}

TEST_F(TableOptionsTest, ValuesTheScanCannotUseAreRefused) {
  const std::string path = write_file("small", "SELECT range AS i FROM range(10)");
  struct Case {
    const char* option;
    // A fragment found anywhere in the message is enough. Zero is refused for scan_concurrency,
    // yet accepted for footer_initial_read_size_bytes above.
    const char* error;
  } cases[] = {
      {"scan_concurrency := 0", "scan_concurrency must be at least 1"},
      {"scan_concurrency := -1", "out of range"},
      {"footer_initial_read_size_bytes := -5", "out of range"},
      {"predicate_pushdown := 'maybe'", "Could not convert string 'maybe' to BOOL"},
      {"no_such_option := 1", "Invalid named parameter \"no_such_option\""},
  };
  for (const Case& c : cases) {
    auto result = con_->Query("SELECT * FROM read_tarnel('" + path + "', " + c.option + ")");
    ASSERT_TRUE(result->HasError()) << c.option;
    EXPECT_NE(result->GetError().find(c.error), std::string::npos) << c.option << ": " << result->GetError();
  }
}

}  // namespace
}  // namespace tarnel::sql
