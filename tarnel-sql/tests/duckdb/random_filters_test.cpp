// Random WHERE expressions over random tables (tarnel/testing/random_filters.hpp):
// read_tarnel answers each as DuckDB's read_parquet answers over the same
// rows (how many rows, and a hash of which), whatever part of it the scan
// takes. The expressions nest up to three deep. A statement DuckDB refuses over Parquet (evaluated on every row) is
// skipped; one read_tarnel refuses or answers otherwise fails with its seed
// and its SQL.
//
// Each seed gives a table twice, in random row order and sorted (runs and
// dictionaries for the encodings). CI runs seed 1 (under the sanitizer,
// fewer statements); more seeds are one environment variable
// (random_seeds.hpp; TARNEL_RANDOM_SEED=<n> repeats seed n):
//
//     TARNEL_RANDOM_SEEDS=20 build/release/tarnel-sql/tarnel-sql-duckdb-tests --gtest_filter='*RandomFilters*'
#include <cstdint>
#include <string>

#include <tarnel/testing/random_columns.hpp>
#include <tarnel/testing/random_filters.hpp>
#include <tarnel/testing/random_seeds.hpp>

#include "read_tarnel_fixture.hpp"

namespace tarnel::sql {
namespace {

constexpr uint64_t kRows = 12000;
constexpr int kStatements = test::kSanitizedBuild ? 40 : 250;
constexpr int kDepth = 3;

class RandomFilters : public testing::ReadTarnelTest {};

TEST_F(RandomFilters, EveryFilterAnswersAsDuckDbOverTheParquetFile) {
  for (const uint64_t seed : test::random_seeds()) {
    for (const bool sorted : {false, true}) {
      const std::string name = "seed" + std::to_string(seed) + (sorted ? "_sorted" : "");
      const std::string parquet = write_parquet(name, test::random_filter_table_sql(seed, kRows, sorted));
      const std::string tarnel = write_file(name, "SELECT * FROM read_parquet('" + parquet + "')", 4096);
      test::RandomFilterGenerator generator(seed * 2 + (sorted ? 1 : 0));
      int compared = 0;
      for (int n = 0; n < kStatements; ++n) {
        const std::string where = generator.predicate(kDepth);
        // Evaluated on every row, not as a filter, whose order of evaluation
        // decides which rows reach a part that can fail (an overflow, say).
        auto theirs = con_->Query("SELECT count(*) FILTER (WHERE p) || '/' || coalesce(sum(hash(i)) FILTER (WHERE p), 0) "
                                  "FROM (SELECT i, (" + where + ") AS p FROM read_parquet('" + parquet + "'))");
        if (theirs->HasError()) continue;
        auto ours = con_->Query("SELECT count(*) || '/' || coalesce(sum(hash(i)), 0) FROM read_tarnel('" + tarnel +
                                "') WHERE " + where);
        const std::string repeat = " (TARNEL_RANDOM_SEED=" + std::to_string(seed) + " TARNEL_RANDOM_SEEDS=1" +
                                   (sorted ? ", sorted" : "") + "): SELECT * FROM t WHERE " + where;
        if (ours->HasError()) {
          ADD_FAILURE() << "refused" << repeat << "\n" << ours->GetError();
          continue;
        }
        ++compared;
        EXPECT_EQ(ours->GetValue(0, 0).ToString(), theirs->GetValue(0, 0).ToString()) << "answered otherwise" << repeat;
      }
      // Most statements are valid: a generator whose output DuckDB refuses tests nothing.
      EXPECT_GT(compared, kStatements / 2) << name;
    }
  }
}

}  // namespace
}  // namespace tarnel::sql
