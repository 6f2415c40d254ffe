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
#include <functional>
#include <string>

#include <tarnel/testing/random_columns.hpp>
#include <tarnel/testing/random_filters.hpp>
#include <tarnel/testing/random_seeds.hpp>

#include "read_tarnel_fixture.hpp"

namespace tarnel::sql {
namespace {

constexpr uint64_t kRows = 12000;
constexpr int kStatements = test::kSanitizedBuild ? 40 : 250;
// Per file: a CASE of the kind below goes wrong only where several rare
// choices meet, so thousands of them run.
constexpr int kCaseStatements = test::kSanitizedBuild ? 200 : 1200;
constexpr int kDepth = 3;

class RandomFilters : public testing::ReadTarnelTest {
 protected:
  // For each seed, its table in random row order and sorted, written with
  // each strategy named, and the generator of that file's filters.
  void for_each_table(const std::vector<std::string>& strategies,
                      const std::function<void(test::RandomFilterGenerator&)>& draw_all) {
    for (const uint64_t seed : test::random_seeds()) {
      for (const bool sorted : {false, true}) {
        const std::string name = "seed" + std::to_string(seed) + (sorted ? "_sorted" : "");
        parquet_ = write_parquet(name, test::random_filter_table_sql(seed, kRows, sorted));
        for (size_t k = 0; k < strategies.size(); ++k) {
          const std::string& strategy = strategies[k];
          tarnel_ = write_file(name + "_" + strategy, "SELECT * FROM read_parquet('" + parquet_ + "')", 4096,
                               testing::strategy_named(strategy));
          repeat_ = " (TARNEL_RANDOM_SEED=" + std::to_string(seed) + " TARNEL_RANDOM_SEEDS=1" +
                    (sorted ? ", sorted" : "") + ", " + strategy + "): SELECT * FROM t WHERE ";
          // Each file its own filters.
          test::RandomFilterGenerator generator((seed * 2 + (sorted ? 1 : 0)) * strategies.size() + k);
          compared_ = 0;
          draw_all(generator);
        }
      }
    }
  }

  // `where` over the current file against DuckDB over its Parquet file.
  void expect_same_answer(const std::string& where) {
    // Evaluated on every row, not as a filter, whose order of evaluation
    // decides which rows reach a part that can fail (an overflow, say).
    auto theirs = con_->Query("SELECT count(*) FILTER (WHERE p) || '/' || coalesce(sum(hash(i)) FILTER (WHERE p), 0) "
                              "FROM (SELECT i, (" + where + ") AS p FROM read_parquet('" + parquet_ + "'))");
    if (theirs->HasError()) return;
    auto ours = con_->Query("SELECT count(*) || '/' || coalesce(sum(hash(i)), 0) FROM read_tarnel('" + tarnel_ +
                            "') WHERE " + where);
    if (ours->HasError()) {
      ADD_FAILURE() << "refused" << repeat_ << where << "\n" << ours->GetError();
      return;
    }
    ++compared_;
    EXPECT_EQ(ours->GetValue(0, 0).ToString(), theirs->GetValue(0, 0).ToString()) << "answered otherwise" << repeat_
                                                                                  << where;
  }

  // Most statements are valid: a generator whose output DuckDB refuses tests nothing.
  void expect_most_compared(int statements) { EXPECT_GT(compared_, statements / 2) << tarnel_; }

  std::string parquet_, tarnel_, repeat_;
  int compared_ = 0;
};

TEST_F(RandomFilters, EveryFilterAnswersAsDuckDbOverTheParquetFile) {
  for_each_table({"btrblocks"}, [&](test::RandomFilterGenerator& generator) {
    for (int n = 0; n < kStatements; ++n) expect_same_answer(generator.predicate(kDepth));
    expect_most_compared(kStatements);
  });
}

// Boolean CASEs nested three deep, of constant and column branches, with
// conditions that the statistics or the dictionary decide and lengths in
// bytes beside them, with both strategies: the scan rewrites their constant
// pairs as And and Or, answers the decided conditions without their
// columns, and evaluates a branch that may fail only on its own rows.
TEST_F(RandomFilters, EveryNestedBooleanCaseAnswersAsDuckDbOverTheParquetFile) {
  for_each_table({"btrblocks", "compact"}, [&](test::RandomFilterGenerator& generator) {
    for (int n = 0; n < kCaseStatements; ++n) expect_same_answer(generator.nested_case(kDepth));
    expect_most_compared(kCaseStatements);
  });
}

}  // namespace
}  // namespace tarnel::sql
