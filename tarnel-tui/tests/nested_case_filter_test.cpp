// Filters of boolean CASEs nested in each other's conditions and branches,
// whose pairs of constant branches the scan rewrites as And and Or, whose
// conditions a dictionary (values no row holds) or the statistics (bounds
// beyond every value, empty ranges) decide, beside lengths in bytes, which
// compare through a cast that may fail and so are evaluated on their own
// rows. `tn query` over the converted file answers each as DuckDB answers
// over the Parquet file, few rows or many, with each strategy.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "duckdb_fixture.hpp"
#include "parquet_parity.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// Long strings of many values and short ones of three, an integer and a
// flag, each null on some rows.
std::string rows_sql(uint64_t rows) {
  return "SELECT CASE WHEN i % 4 = 0 THEN NULL ELSE md5(i::VARCHAR) END AS s, "
         "CASE WHEN i % 4 = 1 THEN NULL ELSE 'v' || (i % 3) END AS k, "
         "CASE WHEN i % 5 = 0 THEN NULL ELSE i END::INT AS n, "
         "CASE WHEN i % 3 = 0 THEN NULL ELSE i % 2 = 0 END AS b "
         "FROM range(" + std::to_string(rows) + ") t(i)";
}

// Conditions no value of the dictionary passes, and ones the statistics
// decide: a bound beyond every value of the small file (of some zones of the
// large one), an empty range.
const std::vector<std::string> kNoValuePasses = {"k = 'zz'", "k IN ('v7', 'v5')"};
const std::vector<std::string> kStatisticsDecide = {"n > 100", "n BETWEEN 5 AND 3"};

// Each pair of those in the filter's innermost CASE, in turn in the shapes
// around it: a later WHEN of the outer CASE, its ELSE, its only THEN.
std::vector<std::string> filters() {
  std::vector<std::string> out;
  for (const std::string& none : kNoValuePasses) {
    for (const std::string& decided : kStatisticsDecide) {
      const std::string inner = "CASE WHEN " + none + " THEN b WHEN " + decided + " THEN FALSE ELSE TRUE END";
      const std::string by_length = "CASE WHEN strlen(s) > 10 THEN " + inner + " ELSE b END";
      out.push_back("CASE WHEN b THEN FALSE WHEN " + by_length + " THEN TRUE END");
      out.push_back("CASE WHEN b THEN FALSE ELSE " + by_length + " END");
      out.push_back("CASE WHEN k = 'v1' THEN " + by_length + " END");
      out.push_back("CASE WHEN n < 7 THEN NULL ELSE CASE WHEN strlen(s) > 10 THEN CASE WHEN " + none +
                    " THEN b WHEN " + decided + " THEN TRUE WHEN n > 3 THEN FALSE ELSE TRUE END ELSE b END END");
    }
  }
  return out;
}

using Param = std::tuple<uint64_t, std::string>;

class NestedCaseFilter : public ::testing::TestWithParam<Param> {
 protected:
  static void SetUpTestSuite() { dir_ = fs::canonical(make_scratch_dir("nested_case_filter")).string(); }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static inline std::string dir_;
};

TEST_P(NestedCaseFilter, EveryFilterAnswersAsDuckDbOverTheParquetFile) {
  const auto& [rows, strategy] = GetParam();
  const std::string dir = dir_ + "/" + std::to_string(rows) + "_" + strategy;
  fs::create_directories(dir);
  write_parquet(dir + "/source.parquet", rows_sql(rows));
  const ParquetParity parity(dir + "/source.parquet");
  ASSERT_TRUE(parity.convert_into(dir + "/converted", strategy));
  const std::vector<std::string> all = filters();
  const std::string sql = row_sets_sql(all);
  const std::string theirs = parity.duckdb_answer(sql);
  ASSERT_NE(theirs, "");
  const std::vector<std::string> our_sets = split_answer(ParquetParity::tn_answer(dir + "/converted", "data.tarnel", sql));
  const std::vector<std::string> their_sets = split_answer(theirs);
  ASSERT_EQ(our_sets.size(), all.size());
  ASSERT_EQ(their_sets.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(our_sets[i], their_sets[i]) << all[i];
}

INSTANTIATE_TEST_SUITE_P(RowsAndStrategies, NestedCaseFilter,
                         ::testing::Combine(::testing::Values(uint64_t{10}, uint64_t{200000}),
                                            ::testing::Values(std::string("btrblocks"), std::string("compact"))),
                         [](const ::testing::TestParamInfo<Param>& info) {
                           return "rows" + std::to_string(std::get<0>(info.param)) + "_" + std::get<1>(info.param);
                         });

}  // namespace
}  // namespace tarnel::tui::testing
