// A strategy's write as one owned operation.

#include <gtest/gtest.h>

#include "strategy_test_support.hpp"
#include "tarnel/layout/strategy/owned_write.hpp"

namespace tarnel {
namespace {

using testing::i32_range;
using testing::i32_type;
using testing::numbered_stream;
using testing::Recording;
using testing::RecordingStrategy;
using testing::run_coroutine;

// The operation over a fresh recording strategy, whose only reference the
// operation holds; `watch` sees when it is let go.
asio::awaitable<TarnelResult<LayoutRef>> owned_write(std::shared_ptr<Recording> recording,
                                                     std::vector<std::optional<ArrayRef>> chunks,
                                                     std::weak_ptr<const LayoutStrategy>& watch) {
  LayoutStrategyRef strategy = std::make_shared<RecordingStrategy>(std::move(recording));
  watch = strategy;
  SequenceId counter = SequenceId::root();
  SequentialArrayStreamPtr stream = numbered_stream(i32_type(), std::move(chunks), counter);
  SequenceId eof = counter.advance();
  return write_stream_owned(std::move(strategy), ArrayContext(), nullptr, std::move(stream), std::move(eof),
                            array_library_session());
}

TEST(WriteStreamOwned, HoldsTheStrategyUntilTheWriteIsDone) {
  auto recording = std::make_shared<Recording>();
  std::weak_ptr<const LayoutStrategy> watch;
  asio::awaitable<TarnelResult<LayoutRef>> write = owned_write(recording, {i32_range(0, 3), i32_range(3, 2)}, watch);
  // Nothing has run, and the caller's reference is gone: the operation keeps the strategy.
  EXPECT_TRUE(recording->chunks.empty());
  EXPECT_FALSE(watch.expired());

  auto layout = run_coroutine(std::move(write));
  ASSERT_TRUE(layout.ok()) << layout.error().to_string();
  EXPECT_EQ((*layout)->row_count(), 5u);
  ASSERT_EQ(recording->chunks.size(), 2u);
  EXPECT_EQ(recording->chunks[0].len, 3u);
  EXPECT_EQ(recording->chunks[1].len, 2u);
  EXPECT_TRUE(watch.expired());
}

TEST(WriteStreamOwned, TheWritesErrorIsItsResult) {
  auto recording = std::make_shared<Recording>();
  std::weak_ptr<const LayoutStrategy> watch;
  auto layout = run_coroutine(owned_write(recording, {i32_range(0, 3), std::nullopt}, watch));
  ASSERT_FALSE(layout.ok());
  EXPECT_EQ(recording->error, layout.error().to_string());
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace tarnel
