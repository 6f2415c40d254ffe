// A stream pulled by a task of its own: it runs ahead of its reader by a
// bounded number of chunks, keeps order and errors, and stops pulling once
// dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>

#include "strategy/strategy_test_support.hpp"
#include "test_env.hpp"
#include "tarnel/layout/strategy/prefetching_stream.hpp"

namespace tarnel::testing {
namespace {

// An endless stream of one-row chunks that counts how often it was asked
// and says when it is destroyed.
class CountingStream final : public SequentialArrayStream {
 public:
  CountingStream(std::shared_ptr<std::atomic<int>> pulls, std::shared_ptr<std::atomic<bool>> destroyed)
      : dtype_(i32_type()), pulls_(std::move(pulls)), destroyed_(std::move(destroyed)) {}
  ~CountingStream() override { *destroyed_ = true; }

  const DType& dtype() const override { return dtype_; }

 protected:
  asio::awaitable<std::optional<TarnelResult<SequencedChunk>>> next_item() override {
    ++*pulls_;
    co_return TarnelResult<SequencedChunk>(SequencedChunk{counter_.advance(), i32_range(0, 1)});
  }

 private:
  DType dtype_;
  SequenceId counter_ = SequenceId::root();
  std::shared_ptr<std::atomic<int>> pulls_;
  std::shared_ptr<std::atomic<bool>> destroyed_;
};

// Waits up to two seconds for `done`.
template <typename F>
bool eventually(F done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

class PrefetchingStreamTest : public ::testing::Test {
 protected:
  PrefetchingStreamTest() : session_(session_on(runtime_)) {}

  std::optional<TarnelResult<SequencedChunk>> next(SequentialArrayStream& stream) {
    return block_on(runtime_.handle(), stream.next());
  }

  Runtime runtime_{RuntimeOptions{4}};
  TarnelSession session_;
};

TEST_F(PrefetchingStreamTest, PullsABoundedWayAheadAndStopsOnceDropped) {
  auto pulls = std::make_shared<std::atomic<int>>(0);
  auto destroyed = std::make_shared<std::atomic<bool>>(false);
  constexpr int kAhead = 3;
  SequentialArrayStreamPtr stream =
      prefetching_stream(std::make_unique<CountingStream>(pulls, destroyed), runtime_.handle(), kAhead);
  auto first = next(*stream);
  ASSERT_TRUE(first && first->ok());
  EXPECT_EQ((*first)->sequence_id.to_string(), "[0]");

  // Without being asked, it fills its queue; then it waits for room.
  EXPECT_TRUE(eventually([&] { return pulls->load() >= 1 + kAhead; })) << pulls->load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_LE(pulls->load(), 1 + kAhead);  // the chunk being pulled counts

  stream.reset();
  EXPECT_TRUE(eventually([&] { return destroyed->load(); }));
}

TEST_F(PrefetchingStreamTest, KeepsOrderAndErrorsAndEnds) {
  for (size_t ahead : {1, 2, 8}) {
    SequenceId ids = SequenceId::root();
    SequentialArrayStreamPtr stream = prefetching_stream(
        numbered_stream(i32_type(), {i32_range(0, 1), i32_range(0, 2), std::nullopt, i32_range(0, 4)}, ids),
        runtime_.handle(), ahead);
    std::vector<std::string> seen;
    while (auto item = next(*stream)) {
      seen.push_back(item->ok() ? (*item)->sequence_id.to_string() + ":" + std::to_string((*item)->chunk.len())
                                : "error");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"[0]:1", "[1]:2", "error", "[2]:4"})) << "ahead " << ahead;
  }
}

}  // namespace
}  // namespace tarnel::testing
