// DuckDB's combining of an aggregate without groups once a combine into the
// statement's one global state has failed, as the program has it
// (app/failed_combine.cpp, linked into this binary as into `tn`): the
// combines that come after it fail with its error and never reach the
// state, whether they combine the threads' parts or the parts of a DISTINCT
// aggregate; the statements after it, and one beside it, combine as ever.
// An aggregate of the test's own fails its first combine where string_agg's
// fails for want of memory (which a test cannot bring about at will), and
// takes its time failing, so that the other threads' combines come after it.
#include <gtest/gtest.h>

#include <duckdb.hpp>
#include <duckdb/function/aggregate_function.hpp>
#include <duckdb/main/extension/extension_loader.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace tarnel::tui::testing {
namespace {

constexpr int64_t kRows = 1000000;
constexpr const char* kFailure = "the first combine failed";

// What an aggregate is to do with a statement's combines, and what it saw.
struct Combines {
  std::atomic<bool> fail_first{false};
  std::atomic<bool> failed{false};
  std::atomic<int> calls{0};
  std::atomic<int> after_failure{0};  // combines that reached a state after one failed

  void begin(bool fail) {
    failed = false;
    calls = 0;
    after_failure = 0;
    fail_first = fail;
  }
};

// One for each of the databases that run at once.
Combines combines_of[2];

// `counted(x)`: the count of x, as DuckDB's own simple aggregates are made
// (which an aggregate without groups needs to be combined thread by thread).
template <int kDatabase>
struct CountedOperation {
  template <class State>
  static void Initialize(State& state) {
    state = 0;
  }
  template <class Input, class State, class Op>
  static void Operation(State& state, const Input&, duckdb::AggregateUnaryInput&) {
    ++state;
  }
  template <class Input, class State, class Op>
  static void ConstantOperation(State& state, const Input&, duckdb::AggregateUnaryInput&, duckdb::idx_t count) {
    state += static_cast<State>(count);
  }
  template <class State, class Op>
  static void Combine(const State& source, State& target, duckdb::AggregateInputData&) {
    Combines& seen = combines_of[kDatabase];
    ++seen.calls;
    if (seen.fail_first.exchange(false)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      seen.failed = true;
      throw duckdb::InvalidInputException(kFailure);
    }
    if (seen.failed) ++seen.after_failure;
    target += source;
  }
  template <class Result, class State>
  static void Finalize(State& state, Result& target, duckdb::AggregateFinalizeData&) {
    target = state;
  }
  static bool IgnoreNull() { return true; }
};

// A database of its own with eight threads, `counted` and a table of `kRows`
// rows that its threads scan side by side.
template <int kDatabase>
class CountingDatabase {
 public:
  CountingDatabase() {
    duckdb::DBConfig config;
    config.options.maximum_threads = 8;
    db_ = std::make_unique<duckdb::DuckDB>(nullptr, &config);
    duckdb::AggregateFunction counted =
        duckdb::AggregateFunction::UnaryAggregate<int64_t, int64_t, int64_t, CountedOperation<kDatabase>>(
            duckdb::LogicalType::BIGINT, duckdb::LogicalType::BIGINT);
    counted.name = "counted";
    duckdb::ExtensionLoader(*db_->instance, "counted").RegisterFunction(counted);
    con_ = std::make_unique<duckdb::Connection>(*db_);
    EXPECT_EQ(run("CREATE TABLE t AS SELECT range AS i FROM range(" + std::to_string(kRows) + ")"), "");
  }

  // The statement's error, or "" and its one value in `value`.
  std::string run(const std::string& sql, int64_t* value = nullptr) {
    const duckdb::unique_ptr<duckdb::MaterializedQueryResult> result = con_->Query(sql);
    if (result->HasError()) return result->GetError();
    if (value != nullptr) *value = result->GetValue(0, 0).GetValue<int64_t>();
    return "";
  }

 private:
  std::unique_ptr<duckdb::DuckDB> db_;
  std::unique_ptr<duckdb::Connection> con_;
};

// The two roads by which the threads' parts reach the global state.
const char* const kStatements[] = {"SELECT counted(i) FROM t", "SELECT counted(DISTINCT i) FROM t"};

TEST(FailedCombine, TheCombinesAfterAFailedOneFailWithItsErrorAndNeverReachTheState) {
  Combines& combines = combines_of[0];
  CountingDatabase<0> db;
  for (const char* sql : kStatements) {
    combines.begin(false);
    int64_t counted = 0;
    ASSERT_EQ(db.run(sql, &counted), "") << sql;
    EXPECT_EQ(counted, kRows) << sql;
    ASSERT_GE(combines.calls, 2) << sql << ": the parts of more than one thread are to be combined";
    for (int round = 0; round < 3; ++round) {
      combines.begin(true);
      EXPECT_EQ(db.run(sql), std::string("Invalid Input Error: ") + kFailure) << sql;
      EXPECT_EQ(combines.after_failure, 0) << sql << ", round " << round;
    }
  }
}

// The failed state's place is taken by the states of the statements that
// follow, in the same database and in a new one.
TEST(FailedCombine, TheStatementsAfterAFailedCombineCombineAsEver) {
  Combines& combines = combines_of[0];
  for (int database = 0; database < 2; ++database) {
    CountingDatabase<0> db;
    for (const char* sql : kStatements) {
      combines.begin(true);
      EXPECT_NE(db.run(sql).find(kFailure), std::string::npos) << sql;
      for (int after = 0; after < 4; ++after) {
        combines.begin(false);
        int64_t counted = 0;
        EXPECT_EQ(db.run(sql, &counted), "") << sql << ", statement " << after << " after the failure";
        EXPECT_EQ(counted, kRows) << sql;
      }
    }
  }
}

// As the browser's statements may run: two at once, each in a database of
// its own, one whose combines fail and one whose combines do not.
TEST(FailedCombine, AStatementBesideAFailingOneCombinesAsEver) {
  constexpr int kRounds = 6;
  std::thread beside([] {
    CountingDatabase<1> db;
    for (int round = 0; round < kRounds; ++round) {
      combines_of[1].begin(true);
      EXPECT_NE(db.run(kStatements[round % 2]).find(kFailure), std::string::npos);
    }
  });
  combines_of[0].begin(false);
  CountingDatabase<0> db;
  for (int round = 0; round < 2 * kRounds; ++round) {
    int64_t counted = 0;
    EXPECT_EQ(db.run(kStatements[round % 2], &counted), "") << kStatements[round % 2];
    EXPECT_EQ(counted, kRows);
  }
  beside.join();
}

}  // namespace
}  // namespace tarnel::tui::testing
