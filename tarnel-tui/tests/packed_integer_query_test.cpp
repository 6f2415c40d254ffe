// Comparisons, ranges and IN lists on compressed integer columns: `tn query`
// over the converted file answers exactly as DuckDB does over the Parquet
// source. The columns are small-range integers of every width, signed and
// unsigned, with rare wide values, nulls and negative runs, so that the
// compressor stores them bit-packed (with patches, behind a frame of
// reference) and the predicates run on the packed blocks.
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
  (i % 200)::UTINYINT AS tiny,
  (CASE WHEN i % 997 = 0 THEN 60000 + i % 5000 ELSE hash(i) % 900 END)::USMALLINT AS small,
  (CASE WHEN i % 1009 = 0 THEN 2000000000 - i ELSE hash(i, 1) % 5000 END)::INTEGER AS id,
  (-2000 + hash(i, 2) % 4000)::BIGINT AS neg,
  (CASE WHEN i % 7 = 0 THEN NULL ELSE hash(i, 3) % 1000 END)::INTEGER AS maybe,
  (hash(i, 4) % 100000)::UINTEGER AS big,
  (CASE WHEN i % 500 = 0 THEN -30000 ELSE hash(i, 5) % 64 END)::SMALLINT AS spiky,
  (i / 3)::UBIGINT AS rising
FROM range(60000) t(i)
)";

struct Case {
  const char* column;
  std::vector<std::string> predicates;  // over the column `x`
};

// Constants inside, at the edges of and outside each column's range.
const Case kCases[] = {
    {"tiny", {"x < 100", "x <= 0", "x = 199", "x != 5", "x > 198", "x >= 250", "x BETWEEN 10 AND 20",
              "x IN (1, 2, 3, 199)", "x NOT BETWEEN 5 AND 190"}},
    {"small", {"x < 450", "x = 0", "x > 899", "x >= 60000", "x BETWEEN 100 AND 61000", "x IN (7, 60997, 65535)",
               "x <= 899"}},
    {"id", {"x < 2500", "x = 4999", "x > 5000", "x BETWEEN 0 AND 10", "x BETWEEN 1999990000 AND 2000000000",
            "x IN (1, 1999996972, -5)", "x >= -1", "x != 0"}},
    {"neg", {"x < 0", "x <= -2000", "x = 1999", "x > 1998", "x BETWEEN -10 AND 10", "x IN (-1999, 0, 5000)",
             "x >= -3000000000"}},
    {"maybe", {"x < 500", "x = 0", "x > 998", "x BETWEEN 100 AND 200", "x IN (1, 2, 999)", "x != 3"}},
    {"big", {"x < 50000", "x = 12345", "x >= 99999", "x BETWEEN 0 AND 99", "x IN (5, 99999, 4294967295)"}},
    {"spiky", {"x < 0", "x = -30000", "x > 62", "x BETWEEN -30000 AND 0", "x IN (-30000, 63, 64)", "x >= -32768"}},
    {"rising", {"x < 100", "x = 19999", "x > 19990", "x BETWEEN 5000 AND 5010", "x IN (0, 7, 19999, 20000)"}},
};

class PackedIntegerQuery : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::canonical(make_scratch_dir("packed_query")).string();
    write_parquet(dir_ + "/source.parquet", kTable);
    parity_ = std::make_unique<ParquetParity>(dir_ + "/source.parquet");
  }
  static void TearDownTestSuite() {
    parity_.reset();
    fs::remove_all(dir_);
  }

  // One text per predicate: the count of rows and a hash of which rows.
  static std::string answers_sql(const Case& c) {
    std::vector<std::string> conditions;
    for (std::string predicate : c.predicates) conditions.push_back(predicate.replace(0, 1, std::string("\"") + c.column + "\""));
    return row_sets_sql(conditions);
  }

  static inline std::string dir_;
  static inline std::unique_ptr<ParquetParity> parity_;
};

TEST_P(PackedIntegerQuery, ComparisonsRangesAndListsAnswerAsDuckDb) {
  const std::string strategy = GetParam();
  const std::string dir = dir_ + "/" + strategy;
  ASSERT_TRUE(parity_->convert_into(dir, strategy));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.column);
    const std::string sql = answers_sql(c);
    EXPECT_EQ(ParquetParity::tn_answer(dir, "data.tarnel", sql), parity_->duckdb_answer(sql)) << sql;
  }
}

INSTANTIATE_TEST_SUITE_P(Strategies, PackedIntegerQuery, ::testing::Values("btrblocks", "compact"));

}  // namespace
}  // namespace tarnel::tui::testing
