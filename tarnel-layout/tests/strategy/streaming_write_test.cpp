// The write path streams: how far each stage reads ahead of the stage below
// it is bounded, and a failure below ends the write without the rest of the
// input being read (the sources here may be endless).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <tarnel/compressor/cascading_compressor.hpp>
#include <tarnel/compressor/dict_schemes.hpp>
#include <tarnel/io/runtime.hpp>

#include "strategy/counting_source.hpp"
#include "tarnel/layout/layouts/chunked/chunked_layout.hpp"
#include "tarnel/layout/layouts/chunked/chunked_strategy.hpp"
#include "tarnel/layout/layouts/dict/dict_strategy.hpp"
#include "tarnel/layout/layouts/zoned/zoned_strategy.hpp"
#include "tarnel/layout/strategy/ordered_task_stream.hpp"
#include "test_env.hpp"

namespace tarnel::testing {
namespace {

// Drains its stream one chunk at a time. At each chunk it notes how many
// items the source had handed out by then, and it fails on the chunk of
// index `fail_at`, leaving the rest of its stream unread.
class PacedStrategy final : public LayoutStrategy {
 public:
  PacedStrategy(std::shared_ptr<SourceCounts> counts, std::optional<uint64_t> fail_at)
      : counts_(std::move(counts)), fail_at_(fail_at) {}

  asio::awaitable<TarnelResult<LayoutRef>> write_stream(ArrayContext, SegmentSinkRef, SequentialArrayStreamPtr stream,
                                                        SequenceId, TarnelSession) const override {
    std::vector<LayoutRef> chunks;
    while (auto item = co_await stream->next()) {
      if (!item->ok()) co_return std::move(*item).take_error();
      uint64_t index = 0;
      {
        std::lock_guard lock(mutex_);
        index = pulls_seen.size();
        pulls_seen.push_back(counts_->pulls.load());
      }
      if (fail_at_ && index == *fail_at_) co_return TarnelError::other("chunk write failed");
      chunks.emplace_back(MemoryLayout::make(std::move((*item)->chunk)));
    }
    TN_CO_ASSIGN_OR_RETURN(auto layout, ChunkedLayout::from_chunks(stream->dtype(), std::move(chunks)));
    co_return LayoutRef(std::move(layout));
  }
  uint64_t buffered_bytes() const override { return 0; }

  // Per chunk received, the source's pull count at that moment.
  std::vector<uint64_t> seen() const {
    std::lock_guard lock(mutex_);
    return pulls_seen;
  }

 private:
  std::shared_ptr<SourceCounts> counts_;
  std::optional<uint64_t> fail_at_;
  mutable std::mutex mutex_;
  mutable std::vector<uint64_t> pulls_seen;
};

// Each chunk of a chunked write has a strategy call of its own: this one
// fails the call that gets the chunk under the id [`fail_at`].
class FailOne final : public LayoutStrategy {
 public:
  explicit FailOne(uint64_t fail_at) : fail_at_(fail_at) {}
  asio::awaitable<TarnelResult<LayoutRef>> write_stream(ArrayContext, SegmentSinkRef, SequentialArrayStreamPtr stream,
                                                        SequenceId, TarnelSession) const override {
    auto item = co_await stream->next();
    if (!item || !item->ok()) co_return TarnelError::other("no chunk");
    if ((*item)->sequence_id.path().back() == fail_at_) co_return TarnelError::other("chunk write failed");
    co_return LayoutRef(MemoryLayout::make(std::move((*item)->chunk)));
  }
  uint64_t buffered_bytes() const override { return 0; }

 private:
  uint64_t fail_at_;
};

// The test runtime's two workers, four chunk writes each.
constexpr uint64_t kChunksInFlightBound = 8;

class StreamingWriteTest : public ::testing::Test {
 protected:
  TarnelResult<LayoutRef> write(const LayoutStrategy& strategy, SequentialArrayStreamPtr stream) {
    return env_.run(strategy.write_stream(ArrayContext(), nullptr, std::move(stream), SequenceId::root(), env_.session));
  }

  TestEnv env_;
};

// The chunks the ordered task stream holds (taken from the input and not yet
// delivered, the one being pulled included) never exceed its limit, whatever
// the work's speed and however many chunks a task takes.
TEST_F(StreamingWriteTest, OrderedTaskStreamHoldsAtMostItsLimit) {
  struct Case {
    size_t limit;
    size_t per_task;
  };
  for (const Case c : {Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{4, 2}, Case{3, 3}, Case{6, 4}}) {
    auto counts = std::make_shared<SourceCounts>();
    auto delivered = std::make_shared<std::atomic<uint64_t>>(0);
    auto most_held = std::make_shared<std::atomic<uint64_t>>(0);
    counts->on_pull = [delivered, most_held](uint64_t pull) {
      const uint64_t held = pull - delivered->load();
      uint64_t seen = most_held->load();
      while (held > seen && !most_held->compare_exchange_weak(seen, held)) {
      }
    };
    constexpr uint64_t kItems = 24;
    auto source = std::make_unique<CountingSource>(counts, constant_chunks(4), kItems);
    // Every third chunk is slow, so later ones finish first and wait their turn.
    OrderedChunkWork<SequencedChunk> work{[](SequencedChunk chunk) -> TarnelResult<SequencedChunk> {
                                            const auto id = chunk.sequence_id.path().back();
                                            if (id % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                                            return chunk;
                                          },
                                          [delivered](SequencedChunk chunk) -> TarnelResult<SequencedChunk> {
                                            ++*delivered;
                                            return chunk;
                                          }};
    SequentialArrayStreamPtr stream =
        ordered_task_stream<SequencedChunk>(std::move(source), env_.runtime.handle(), c.limit, std::move(work), c.per_task);
    std::vector<uint64_t> order = env_.run([](SequentialArrayStreamPtr s) -> asio::awaitable<std::vector<uint64_t>> {
      std::vector<uint64_t> ids;
      while (auto item = co_await s->next()) ids.push_back((*item)->sequence_id.path().back());
      co_return ids;
    }(std::move(stream)));
    std::vector<uint64_t> expected(kItems);
    for (uint64_t i = 0; i < kItems; ++i) expected[i] = i;
    EXPECT_EQ(order, expected) << "limit " << c.limit << ", chunks per task " << c.per_task;
    EXPECT_LE(most_held->load(), c.limit) << "limit " << c.limit << ", chunks per task " << c.per_task;
  }
}

// A stream dropped before its input ends stops pulling: the input is let go.
TEST_F(StreamingWriteTest, ADroppedOrderedTaskStreamLetsItsInputGo) {
  for (size_t limit : {1, 4}) {
    auto counts = std::make_shared<SourceCounts>();
    SequentialArrayStreamPtr stream = ordered_task_stream(
        std::make_unique<CountingSource>(counts, constant_chunks(4), std::nullopt), env_.runtime.handle(), limit,
        [](SequencedChunk chunk) -> TarnelResult<SequencedChunk> { return chunk; });
    // The first two chunks the consumer pulls itself; the stream's own task
    // pulls from the third on.
    constexpr size_t kTaken = 3;
    for (size_t i = 0; i < kTaken; ++i) {
      auto item = env_.run(stream->next());
      ASSERT_TRUE(item && item->ok()) << "limit " << limit << ", item " << i;
    }
    stream.reset();
    bool destroyed = false;
    for (int i = 0; i < 2000 && !destroyed; ++i) {
      destroyed = counts->destroyed.load();
      if (!destroyed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(destroyed) << "limit " << limit;
    EXPECT_LE(counts->pulls.load(), kTaken + limit) << "limit " << limit;
  }
}

// A failing chunk ends the chunked write with its error, though the input
// never ends; the pull stops once the failure is known, so the input read
// past the failing chunk is bounded by the chunks the write holds in flight.
TEST_F(StreamingWriteTest, AFailingChunkEndsTheChunkedWrite) {
  for (uint64_t fail_at : {0, 1, 4}) {
    auto counts = std::make_shared<SourceCounts>();
    auto strategy = std::make_shared<ChunkedLayoutStrategy>(std::make_shared<FailOne>(fail_at));
    auto result = write(*strategy, std::make_unique<CountingSource>(counts, constant_chunks(8), std::nullopt));
    ASSERT_FALSE(result.ok()) << "fail at " << fail_at;
    EXPECT_EQ(result.error().message(), "chunk write failed") << "fail at " << fail_at;
    EXPECT_LE(counts->pulls.load(), fail_at + 1 + kChunksInFlightBound) << "fail at " << fail_at;
  }
}

// Over an input faster than its writes, the chunked write holds a bounded
// number of chunks whose writes have not ended, and every chunk still lands
// in order.
TEST_F(StreamingWriteTest, TheChunkedWriteBoundsItsChunksInFlight) {
  class SlowChunks final : public LayoutStrategy {
   public:
    explicit SlowChunks(std::shared_ptr<std::atomic<uint64_t>> finished) : finished_(std::move(finished)) {}
    asio::awaitable<TarnelResult<LayoutRef>> write_stream(ArrayContext, SegmentSinkRef, SequentialArrayStreamPtr stream,
                                                          SequenceId, TarnelSession) const override {
      auto item = co_await stream->next();
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      ++*finished_;
      co_return LayoutRef(MemoryLayout::make(std::move((*item)->chunk)));
    }
    uint64_t buffered_bytes() const override { return 0; }

   private:
    std::shared_ptr<std::atomic<uint64_t>> finished_;
  };
  auto finished = std::make_shared<std::atomic<uint64_t>>(0);
  auto most_ahead = std::make_shared<std::atomic<uint64_t>>(0);
  auto counts = std::make_shared<SourceCounts>();
  counts->on_pull = [finished, most_ahead](uint64_t pull) {
    const uint64_t ahead = pull - finished->load();
    uint64_t seen = most_ahead->load();
    while (ahead > seen && !most_ahead->compare_exchange_weak(seen, ahead)) {
    }
  };
  constexpr uint64_t kItems = 200;
  auto strategy = std::make_shared<ChunkedLayoutStrategy>(std::make_shared<SlowChunks>(finished));
  auto result = write(*strategy, std::make_unique<CountingSource>(counts, constant_chunks(8), kItems));
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ((*result)->row_count(), kItems * 8);
  EXPECT_LE(most_ahead->load(), kChunksInFlightBound + 1);
}

// With the chunks of a finite input, the failure first in stream order wins
// even when a later chunk fails first.
TEST_F(StreamingWriteTest, TheFirstFailureInStreamOrderEndsTheChunkedWrite) {
  class SlowFirstFailure final : public LayoutStrategy {
   public:
    asio::awaitable<TarnelResult<LayoutRef>> write_stream(ArrayContext, SegmentSinkRef, SequentialArrayStreamPtr stream,
                                                          SequenceId, TarnelSession) const override {
      auto item = co_await stream->next();
      const uint64_t index = (*item)->sequence_id.path().back();
      if (index == 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        co_return TarnelError::other("chunk 1 failed");
      }
      if (index == 2) co_return TarnelError::other("chunk 2 failed");
      co_return LayoutRef(MemoryLayout::make(std::move((*item)->chunk)));
    }
    uint64_t buffered_bytes() const override { return 0; }
  };
  auto counts = std::make_shared<SourceCounts>();
  auto strategy = std::make_shared<ChunkedLayoutStrategy>(std::make_shared<SlowFirstFailure>());
  auto result = write(*strategy, std::make_unique<CountingSource>(counts, constant_chunks(8), 4));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "chunk 1 failed");
}

// 16 rows cycling through `distinct` values from `first`.
ArrayRef repeating(int32_t first, int32_t distinct) {
  std::vector<int32_t> values(16);
  for (size_t i = 0; i < values.size(); ++i) values[i] = first + static_cast<int32_t>(i) % distinct;
  return PrimitiveArray::from_values<int32_t>(std::span<const int32_t>(values), Validity::non_nullable()).into_array();
}

std::shared_ptr<DictStrategy> dict_strategy(LayoutStrategyRef codes, LayoutStrategyRef values,
                                            DictLayoutOptions options = {}) {
  return std::make_shared<DictStrategy>(
      std::move(codes), std::move(values), std::make_shared<MemoryStrategy>(),
      std::make_shared<compressor::CascadingCompressor>(std::vector<compressor::SchemeRef>{&compressor::int_dict_scheme()}),
      options);
}

// A dictionary's codes reach its writer while the column is still being
// read: the dictionary writer reads one chunk ahead and its codes channel
// holds `kDictCodesItemsAhead`, so the codes of chunk i arrive before chunk
// i + kDictCodesItemsAhead + 4 is pulled, whether the column needs one
// dictionary or several.
TEST_F(StreamingWriteTest, DictionaryCodesAreWrittenWhileTheColumnIsRead) {
  struct Case {
    const char* name;
    std::function<ArrayRef(uint64_t)> chunks;
    uint16_t max_len;
  };
  const Case cases[] = {
      {"one dictionary", [](uint64_t) { return repeating(0, 3); }, 65535},
      // Two new values per chunk, three values per dictionary: groups close inside chunks.
      {"many dictionaries", [](uint64_t i) { return repeating(static_cast<int32_t>(2 * i), 2); }, 3},
  };
  for (const Case& c : cases) {
    auto counts = std::make_shared<SourceCounts>();
    auto codes = std::make_shared<PacedStrategy>(counts, std::nullopt);
    auto strategy = dict_strategy(codes, std::make_shared<MemoryStrategy>(),
                                  DictLayoutOptions{1 << 20, c.max_len});
    constexpr uint64_t kChunks = kDictCodesItemsAhead + 32;
    auto result = write(*strategy, std::make_unique<CountingSource>(counts, c.chunks, kChunks));
    ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().to_string();
    EXPECT_EQ((*result)->row_count(), kChunks * 16) << c.name;
    std::vector<uint64_t> seen = codes->seen();
    ASSERT_GE(seen.size(), kChunks) << c.name;
    // Codes j arrive before chunk j + kDictCodesItemsAhead + 4 is pulled,
    // or one later where a dictionary closes (the next one's first codes go
    // to a new channel); the groups' writers may note theirs in either order
    // at a boundary.
    std::sort(seen.begin(), seen.end());
    for (size_t i = 0; i < kChunks; ++i) {
      EXPECT_LE(seen[i], i + kDictCodesItemsAhead + 5) << c.name << ", codes chunk " << i;
    }
  }
}

// Codes that cannot be written end the dictionary write with their error,
// though the column never ends.
TEST_F(StreamingWriteTest, AFailingCodesWriterEndsTheDictionaryWrite) {
  for (uint64_t fail_at : {0, 3}) {
    auto counts = std::make_shared<SourceCounts>();
    auto codes = std::make_shared<PacedStrategy>(counts, fail_at);
    auto strategy = dict_strategy(codes, std::make_shared<MemoryStrategy>());
    auto result = write(*strategy, std::make_unique<CountingSource>(
                                       counts, [](uint64_t) { return repeating(0, 3); }, std::nullopt));
    ASSERT_FALSE(result.ok()) << "fail at " << fail_at;
    EXPECT_EQ(result.error().message(), "chunk write failed") << "fail at " << fail_at;
  }
}

// An error of the column after its first chunk fails the write with it,
// whether it comes while a dictionary is open or after others were written.
TEST_F(StreamingWriteTest, AnInputErrorFailsTheDictionaryWrite) {
  struct Case {
    const char* name;
    std::vector<std::optional<ArrayRef>> chunks;
    uint16_t max_len;
  };
  const std::vector<Case> cases = {
      {"second item", {repeating(0, 3), std::nullopt, repeating(0, 3)}, 65535},
      {"last item", {repeating(0, 3), repeating(0, 3), std::nullopt}, 65535},
      {"after full dictionaries", {repeating(0, 2), repeating(2, 2), repeating(4, 2), std::nullopt}, 3},
  };
  for (const Case& c : cases) {
    auto strategy = dict_strategy(std::make_shared<PacedStrategy>(std::make_shared<SourceCounts>(), std::nullopt),
                                  std::make_shared<MemoryStrategy>(), DictLayoutOptions{1 << 20, c.max_len});
    SequenceId ids = SequenceId::root();
    auto result = write(*strategy, numbered_stream(i32_type(), c.chunks, ids));
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().message(), "broken input") << c.name;
  }
}

// The zone statistics hold at most `concurrency` chunks ahead of the data
// writer.
TEST_F(StreamingWriteTest, ZoneStatisticsReadAtMostTheirConcurrencyAhead) {
  for (size_t concurrency : {1, 2, 5}) {
    auto counts = std::make_shared<SourceCounts>();
    auto data = std::make_shared<PacedStrategy>(counts, std::nullopt);
    auto strategy = std::make_shared<ZonedStrategy>(data, std::make_shared<MemoryStrategy>(),
                                                    ZonedStrategyOptions{.zone_len = 16, .concurrency = concurrency});
    constexpr uint64_t kChunks = 20;
    auto result = write(*strategy, std::make_unique<CountingSource>(counts, constant_chunks(16), kChunks));
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    const std::vector<uint64_t> seen = data->seen();
    ASSERT_EQ(seen.size(), kChunks);
    // Chunk i is handed on before its permit returns; one more pull may
    // start before the data writer notes what it saw.
    for (size_t i = 0; i < kChunks; ++i) EXPECT_LE(seen[i], i + 1 + concurrency) << "concurrency " << concurrency;
  }
}

}  // namespace
}  // namespace tarnel::testing
