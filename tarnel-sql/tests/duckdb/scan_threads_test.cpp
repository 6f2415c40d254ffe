// A scan of a local file needs no worker of the runtime: DuckDB's threads
// read and decode its splits themselves, lent to the runtime as they hand
// the read-ahead its credits. With every worker held busy, each query still
// answers as it did before they were held; a scan that waited on a worker
// instead finishes only once they are let go (after a minute, so that a
// broken scan fails the test rather than hanging it).

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "read_tarnel_fixture.hpp"

namespace tarnel::sql::testing {
namespace {

// Holds every worker of a runtime of `workers` until released.
class HeldWorkers {
 public:
  HeldWorkers(const RuntimeHandle& handle, size_t workers) {
    for (size_t i = 0; i < workers; ++i) {
      tasks_.push_back(handle.spawn_cpu([this] {
        ++held_;
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!released_.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        --held_;
      }));
    }
    while (held_.load() < workers) std::this_thread::yield();
  }
  ~HeldWorkers() {
    released_ = true;
    for (Task<void>& task : tasks_) std::move(task).blocking_join();
  }
  // Whether every worker is still held.
  bool all_held(size_t workers) const { return held_.load() == workers; }

 private:
  std::atomic<size_t> held_{0};
  std::atomic<bool> released_{false};
  std::vector<Task<void>> tasks_;
};

class ScanThreadsTest : public ReadTarnelTest {};

TEST_F(ScanThreadsTest, AScanOfALocalFileAnswersWithEveryWorkerBusy) {
  // Chunks of 8,192 rows in splits of up to 100,000: many splits, each
  // several segments.
  const std::string path = write_file(
      "threads", "SELECT range AS x, (hash(range) % 1000)::INTEGER AS h, 'v' || (range % 7) AS s FROM range(600000)");
  struct Case {
    const char* name;
    std::string query;
  };
  const std::vector<Case> cases = {
      {"every row", "SELECT sum(x), sum(h), count(DISTINCT s) FROM read_tarnel('" + path + "')"},
      {"under a filter", "SELECT count(*), sum(x) FROM read_tarnel('" + path + "') WHERE h < 10 AND x > 1000"},
      {"a limit met early", "SELECT x FROM read_tarnel('" + path + "') LIMIT 3"},
      {"a top-N", "SELECT x, h FROM read_tarnel('" + path + "') ORDER BY h DESC, x LIMIT 4"},
  };
  constexpr size_t kWorkers = 4;  // the fixture's runtime
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bound, and the file opened, while the workers are free.
    auto expected = con_->Query(c.query);
    ASSERT_FALSE(expected->HasError()) << expected->GetError();
    auto prepared = con_->Prepare(c.query);
    ASSERT_FALSE(prepared->HasError()) << prepared->GetError();
    HeldWorkers held(runtime_.handle(), kWorkers);
    duckdb::vector<duckdb::Value> no_parameters;
    auto result = prepared->Execute(no_parameters, false);  // every row before it returns
    EXPECT_TRUE(held.all_held(kWorkers)) << "the scan waited for a worker";
    ASSERT_FALSE(result->HasError()) << result->GetError();
    auto rows = duckdb::unique_ptr_cast<duckdb::QueryResult, duckdb::MaterializedQueryResult>(std::move(result));
    ASSERT_EQ(rows->RowCount(), expected->RowCount());
    for (duckdb::idx_t row = 0; row < rows->RowCount(); ++row) {
      for (duckdb::idx_t column = 0; column < rows->ColumnCount(); ++column) {
        EXPECT_EQ(rows->GetValue(column, row), expected->GetValue(column, row)) << "row " << row;
      }
    }
  }
}

}  // namespace
}  // namespace tarnel::sql::testing
