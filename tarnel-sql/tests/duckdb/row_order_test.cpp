// The order in which rows that many threads read reach one writer: threads
// that read later parts keep their rows within a bound and wait for the
// lowest part, as DuckDB's threads report it, to move on; the writer gets
// every part whole and in order, and no thread waits for good.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include <tarnel/array/arrays/primitive/primitive.hpp>

#include "persistent/row_order.hpp"

namespace tarnel::sql {
namespace {

constexpr duckdb::idx_t kParts = 60;
constexpr duckdb::idx_t kArraysPerPart = 4;
constexpr duckdb::idx_t kPastTheLast = std::numeric_limits<duckdb::idx_t>::max();

// The array standing for the `index`-th array of `part`: its length says which.
ArrayRef marked(duckdb::idx_t part, duckdb::idx_t index) {
  return PrimitiveArray::from_values<int64_t>(std::vector<int64_t>(part * kArraysPerPart + index + 1),
                                              Validity::non_nullable())
      .into_array();
}

// Parts handed out in order to the threads that ask, and the lowest part
// any thread reads: what DuckDB's pipeline tells a thread as it moves on.
class Parts {
 public:
  // The next part for a thread leaving `left` (none at its start), and the
  // lowest part then read; past the last part, kPastTheLast.
  std::pair<duckdb::idx_t, duckdb::idx_t> move(std::optional<duckdb::idx_t> left) {
    std::lock_guard lock(mutex_);
    if (left) reading_.erase(*left);
    const duckdb::idx_t next = next_ < kParts ? next_++ : kPastTheLast;
    if (next != kPastTheLast) reading_.insert(next);
    return {next, reading_.empty() ? kPastTheLast : *reading_.begin()};
  }

 private:
  std::mutex mutex_;
  duckdb::idx_t next_ = 0;
  std::set<duckdb::idx_t> reading_;
};

// One thread of the query: each part's arrays handed on after a pause, the
// pause long at random, waiting where the order says so, as DuckDB's
// thread returns BLOCKED and is called again once resumed.
void read_parts(Parts& parts, RowOrder<ArrayRef>& order, unsigned seed) {
  std::mt19937 random(seed);
  auto [part, lowest] = parts.move(std::nullopt);
  while (part != kPastTheLast) {
    for (duckdb::idx_t index = 0; index < kArraysPerPart; ++index) {
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 4 == 0 ? random() % 2000 : random() % 50));
      for (;;) {
        order.lowest_read(lowest);
        auto resumed = duckdb::make_shared_ptr<duckdb::InterruptDoneSignalState>();
        if (order.may_take(part, duckdb::InterruptState(resumed))) break;
        resumed->Await();
      }
      ArrayRef rows = marked(part, index);
      const uint64_t bytes = rows.nbytes();
      order.take(part, std::move(rows), bytes);
    }
    order.lowest_read(lowest);
    std::tie(part, lowest) = parts.move(part);
  }
  order.lowest_read(lowest);
}

TEST(RowOrder, EveryPartReachesTheWriterWholeAndInOrderWhateverTheBound) {
  for (const uint64_t bound : {uint64_t{1}, uint64_t{4096}, uint64_t{1} << 30}) {
    for (const int threads : {1, 3, 8}) {
      SCOPED_TRACE(::testing::Message() << "bound " << bound << ", " << threads << " threads");
      std::vector<uint64_t> written;
      RowOrder<ArrayRef> order(bound, [&](ArrayRef rows) { written.push_back(rows.len()); });
      Parts parts;
      std::vector<std::thread> readers;
      for (int t = 0; t < threads; ++t) readers.emplace_back([&, t] { read_parts(parts, order, 17 * t + 1); });
      for (std::thread& reader : readers) reader.join();
      order.take_the_rest();
      std::vector<uint64_t> expected(kParts * kArraysPerPart);
      for (size_t i = 0; i < expected.size(); ++i) expected[i] = i + 1;
      EXPECT_EQ(written, expected);
    }
  }
}

}  // namespace
}  // namespace tarnel::sql
