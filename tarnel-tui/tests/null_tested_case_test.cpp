// Filters on CASE WHEN x IS [NOT] NULL THEN … ELSE … END, which the optimizer
// may turn into a fill-null: over integers, floats, decimals, dates,
// booleans and strings (plain and of few values), with a column, an
// expression or a constant for the other value, nested, and beside other
// conditions. `tn query` over the converted file answers each as DuckDB
// answers over the Parquet file, with each strategy.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "duckdb_fixture.hpp"
#include "parquet_parity.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// Past a few chunks; every nullable column null on about a third of the rows.
constexpr const char* kRows = R"(
  SELECT CASE WHEN range % 3 = 0 THEN NULL ELSE (range % 20)::INTEGER END AS a,
         (range % 13)::INTEGER AS b,
         CASE WHEN range % 3 = 1 THEN NULL ELSE (range % 20)::SMALLINT END AS small,
         CASE WHEN range % 3 = 1 THEN NULL ELSE (range % 100) / 64.0 END AS f,
         (range % 7) / 8.0 AS g,
         CASE WHEN range % 3 = 2 THEN NULL ELSE ((range % 500) / 100)::DECIMAL(9, 2) END AS p,
         ((range % 300) / 100)::DECIMAL(9, 2) AS q,
         CASE WHEN range % 3 = 0 THEN NULL ELSE DATE '2000-01-01' + (range % 90)::INTEGER END AS d,
         DATE '2000-02-01' + (range % 40)::INTEGER AS e,
         CASE WHEN range % 3 = 1 THEN NULL ELSE range % 2 = 0 END AS flag,
         range % 5 = 0 AS other_flag,
         CASE WHEN range % 3 = 0 THEN NULL ELSE 'v' || (range * 7919 % 1000) END AS s,
         CASE WHEN range % 3 = 2 THEN NULL ELSE 'w' || (range % 4) END AS low,
         'w' || (range % 6) AS low_full
  FROM range(20000))";

const std::vector<std::string> kFilters = {
    // A column for the other value.
    "(CASE WHEN s IS NULL THEN low ELSE s END) = 'x'",
    "(CASE WHEN s IS NULL THEN low_full ELSE s END) = 'w1'",
    "(CASE WHEN low IS NULL THEN s ELSE low END) > 'w2'",
    "(CASE WHEN a IS NULL THEN b ELSE a END) < 10",
    "(CASE WHEN f IS NULL THEN g ELSE f END) > 0.5",
    "(CASE WHEN p IS NULL THEN q ELSE p END) >= 2.00",
    "(CASE WHEN d IS NULL THEN e ELSE d END) < DATE '2000-02-10'",
    "(CASE WHEN flag IS NULL THEN other_flag ELSE flag END)",
    // An expression.
    "(CASE WHEN a IS NOT NULL THEN a ELSE b + 1 END) BETWEEN 3 AND 9",
    "(CASE WHEN s IS NOT NULL THEN s ELSE lower(low_full) END) = 'w3'",
    "(CASE WHEN a IS NULL THEN CASE WHEN b > 6 THEN b ELSE 0 END ELSE a END) = 0",
    // A constant.
    "(CASE WHEN s IS NULL THEN 'zz' ELSE s END) = 'zz'",
    "(CASE WHEN low IS NULL THEN 'zz' ELSE low END) = 'zz'",
    "(CASE WHEN low IS NOT NULL THEN low ELSE 'w1' END) = 'w1'",
    "(CASE WHEN a IS NULL THEN -1 ELSE a END) = -1",
    "(CASE WHEN f IS NULL THEN 1.5 ELSE f END) = 1.5",
    "(CASE WHEN p IS NULL THEN 9.99 ELSE p END) > 4.00",
    "(CASE WHEN d IS NULL THEN DATE '1999-01-01' ELSE d END) = DATE '1999-01-01'",
    "(CASE WHEN flag IS NULL THEN true ELSE flag END)",
    "(CASE WHEN a IS NULL THEN NULL ELSE a END) = 3",
    // Nested, and beside other conditions.
    "(CASE WHEN a IS NULL THEN (CASE WHEN b IS NULL THEN 0 ELSE b END) ELSE a END) > 5",
    "(CASE WHEN s IS NULL THEN (CASE WHEN low IS NULL THEN 'none' ELSE low END) ELSE s END) = 'none'",
    "b > 3 AND (CASE WHEN s IS NULL THEN low ELSE s END) = 'w1'",
    "(CASE WHEN a IS NULL THEN b ELSE a END) > 11 OR (CASE WHEN s IS NULL THEN low ELSE s END) = 'w0'",
    "NOT ((CASE WHEN a IS NOT NULL THEN a ELSE b END) = 4)",
    "(CASE WHEN d IS NULL THEN e ELSE d END) > DATE '2000-03-01' AND (CASE WHEN f IS NULL THEN g ELSE f END) < 1",
    // What DuckDB's coalesce of the same columns answers.
    "coalesce(s, low) = 'w2'",
    // Beside another column, over a column of few values (a dictionary,
    // whose values compute once what a value of each row needs): a narrower
    // type cast to compare, and the column's nulls beside its lengths.
    "(CASE WHEN small IS NULL THEN 1 ELSE small END) = b",
    "(CASE WHEN low IS NULL THEN 0 ELSE strlen(low) END) = b",
    "(CASE WHEN strlen(low) > 1 THEN low ELSE 'q' END) = low_full",
};

class NullTestedCase : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::canonical(make_scratch_dir("null_tested_case")).string();
    write_parquet(dir_ + "/source.parquet", kRows);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static inline std::string dir_;
};

TEST_P(NullTestedCase, EveryFilterAnswersAsDuckDbOverTheParquetFile) {
  const ParquetParity parity(dir_ + "/source.parquet");
  const std::string dir = dir_ + "/" + GetParam();
  ASSERT_TRUE(parity.convert_into(dir, GetParam()));
  const std::string sql = row_sets_sql(kFilters);
  const std::string ours = ParquetParity::tn_answer(dir, "data.tarnel", sql);
  const std::string theirs = parity.duckdb_answer(sql);
  ASSERT_NE(theirs, "");
  const std::vector<std::string> our_sets = split_answer(ours), their_sets = split_answer(theirs);
  ASSERT_EQ(our_sets.size(), kFilters.size());
  ASSERT_EQ(their_sets.size(), kFilters.size());
  for (size_t i = 0; i < kFilters.size(); ++i) EXPECT_EQ(our_sets[i], their_sets[i]) << kFilters[i];
}

INSTANTIATE_TEST_SUITE_P(Strategies, NullTestedCase, ::testing::Values("btrblocks", "compact"));

}  // namespace
}  // namespace tarnel::tui::testing
