// Float columns of fractions with a few decimals, DOUBLE and FLOAT, with and
// without NaN, -0 and infinities: few values next to the rows, so a
// dictionary is worth measuring, yet any sample of them is mostly distinct.
// `tn convert` stores them with both strategies, and `tn query` reads back
// every row as DuckDB reads it from the Parquet source.
#include <gtest/gtest.h>

#include <filesystem>

#include "duckdb_fixture.hpp"
#include "parquet_parity.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTable = R"(
SELECT
  i,
  ((hash(i) % 10000) / 10000)::DOUBLE AS d4,
  ((hash(i, 1) % 1000) / 1000)::FLOAT AS f3,
  (CASE i % 89 WHEN 0 THEN 'nan' WHEN 1 THEN '-0.0' WHEN 2 THEN 'inf' WHEN 3 THEN '-inf'
                ELSE ((hash(i, 2) % 10000) / 10000)::VARCHAR END)::DOUBLE AS d4_special,
  (CASE i % 89 WHEN 0 THEN 'nan' WHEN 1 THEN '-0.0' WHEN 2 THEN 'inf' WHEN 3 THEN '-inf'
                ELSE ((hash(i, 3) % 1000) / 1000)::VARCHAR END)::FLOAT AS f3_special
FROM range(20000) t(i)
)";

class FewDecimalsConvert : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::canonical(make_scratch_dir("few_decimals")).string();
    write_parquet(dir_ + "/source.parquet", kTable);
    parity_ = std::make_unique<ParquetParity>(dir_ + "/source.parquet");
  }
  static void TearDownTestSuite() {
    parity_.reset();
    fs::remove_all(dir_);
  }

  static inline std::string dir_;
  static inline std::unique_ptr<ParquetParity> parity_;
};

TEST_P(FewDecimalsConvert, ConvertsAndReadsBackEveryRow) {
  const std::string strategy = GetParam();
  const std::string dir = dir_ + "/" + strategy;
  ASSERT_TRUE(parity_->convert_into(dir, strategy));
  // Each row's values as text (which tells -0 and NaN apart), hashed with its
  // row number, summed over the table.
  const std::string sql =
      "SELECT count(*) || '/' || sum(hash(i, d4::VARCHAR, f3::VARCHAR, d4_special::VARCHAR, f3_special::VARCHAR)) "
      "AS answer FROM data";
  EXPECT_EQ(ParquetParity::tn_answer(dir, "data.tarnel", sql), parity_->duckdb_answer(sql));
}

INSTANTIATE_TEST_SUITE_P(Strategies, FewDecimalsConvert, ::testing::Values("btrblocks", "compact"));

}  // namespace
}  // namespace tarnel::tui::testing
