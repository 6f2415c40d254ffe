// A scan of a local file needs no worker of the runtime: DuckDB's threads
// read and decode its splits themselves, lent to the runtime as they hand
// the read-ahead its credits. With every worker held busy, each query still
// answers as it did before they were held; a scan that waited on a worker
// instead finishes only once they are let go (after a minute, so that a
// broken scan fails the test rather than hanging it).

#include <atomic>
#include <chrono>
#include <optional>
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

// With the workers held, every split of one file is read and decoded by
// the DuckDB thread that claims it, several at once, while the others take
// the splits done before: the rows still come in file order, each split
// once. Several files (those after the first read ahead on the workers,
// left free) too. Repeated: the threads' hand-offs race.
TEST_F(ScanThreadsTest, SplitsClaimedSideBySideComeInFileOrder) {
  constexpr uint64_t kRows = 600'000;
  const std::string one = write_file("order", "SELECT range AS x FROM range(" + std::to_string(kRows) + ")");
  std::string several;
  constexpr uint64_t kFiles = 3;
  for (uint64_t file = 0; file < kFiles; ++file) {
    const uint64_t first = file * kRows / kFiles;
    const std::string path =
        write_file("part" + std::to_string(file), "SELECT range AS x FROM range(" + std::to_string(first) + ", " +
                                                       std::to_string(first + kRows / kFiles) + ")");
    several += (several.empty() ? "'" : ", '") + path + "'";
  }
  constexpr size_t kWorkers = 4;  // the fixture's runtime
  for (const bool one_file : {true, false}) {
    const std::string files = one_file ? "'" + one + "'" : "[" + several + "]";
    auto prepared = con_->Prepare("SELECT x FROM read_tarnel(" + files + ")");
    ASSERT_FALSE(prepared->HasError()) << prepared->GetError();
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(files + " round " + std::to_string(round));
      std::optional<HeldWorkers> held;
      if (one_file) held.emplace(runtime_.handle(), kWorkers);
      duckdb::vector<duckdb::Value> no_parameters;
      auto result = prepared->Execute(no_parameters, false);
      if (held) {
        EXPECT_TRUE(held->all_held(kWorkers)) << "the scan waited for a worker";
      }
      ASSERT_FALSE(result->HasError()) << result->GetError();
      auto rows = duckdb::unique_ptr_cast<duckdb::QueryResult, duckdb::MaterializedQueryResult>(std::move(result));
      ASSERT_EQ(rows->RowCount(), kRows);
      int64_t expected = 0;
      uint64_t out_of_place = 0;
      for (auto& chunk : rows->Collection().Chunks()) {
        chunk.Flatten();
        const auto* x = duckdb::FlatVector::GetData<int64_t>(chunk.data[0]);
        for (duckdb::idx_t row = 0; row < chunk.size(); ++row) out_of_place += x[row] != expected++ ? 1 : 0;
      }
      EXPECT_EQ(out_of_place, 0u);
    }
  }
}

// Two scans of one file in one query share its readers: a read one scan's
// task finishes may resume the other's read-ahead on this scan's thread,
// which then queues the other's tasks for its own threads to claim. They
// must hear of them, or the query never ends. Repeated: it is a race.
TEST_F(ScanThreadsTest, TwoScansOfOneFileInOneQueryBothAnswer) {
  const std::string rows = "SELECT range AS x, (hash(range) % 1000)::INTEGER AS h FROM range(400000)";
  const std::string path = write_file("twice", rows, 20'000);
  auto made = con_->Query("CREATE TABLE native AS " + rows);
  ASSERT_FALSE(made->HasError()) << made->GetError();
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    for (const char* query : {"SELECT x FROM {t} WHERE h < 500", "SELECT x, h FROM {t}"}) {
      EXPECT_EQ(differing_rows(query, "native", path), 0u) << query;
    }
  }
}

}  // namespace
}  // namespace tarnel::sql::testing
