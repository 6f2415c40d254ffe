// Per-chunk work on the runtime: several chunks at once, results in input order.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <tarnel/array/stats/stats_set.hpp>
#include <tarnel/compressor/cascading_compressor.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>

#include "strategy/strategy_test_support.hpp"
#include "test_env.hpp"
#include "tarnel/layout/strategy/ordered_task_stream.hpp"

namespace tarnel::testing {
namespace {

class OrderedTaskStreamTest : public ::testing::Test {
 protected:
  OrderedTaskStreamTest() : session_(session_on(runtime_)) {}

  // Drains the stream on the runtime: ids of chunks, "error" for errors.
  std::vector<std::string> drain(SequentialArrayStreamPtr stream) {
    // The stream is a parameter of the lambda, not a capture: a coroutine's parameters live in its
    // own frame, while captures stay in the closure object and last only as long as that does.
    return block_on(runtime_.handle(), [](SequentialArrayStreamPtr s) -> asio::awaitable<std::vector<std::string>> {
      std::vector<std::string> out;
      for (;;) {
        auto item = co_await s->next();
        if (!item) break;
        // An error item has no id to print, so its place in the list is all that the tests can
        // check about it.
        out.push_back(item->ok() ? (*item)->sequence_id.to_string() + ":" + std::to_string((*item)->chunk.len())
                                 : "error");
      }
      co_return out;
    }(std::move(stream)));
  }

  // Declared before session_, which the constructor builds from it: members are initialised in
  // this order and destroyed in reverse, so the runtime outlives the session.
  Runtime runtime_{RuntimeOptions{4}};
  TarnelSession session_;
};

// Earlier chunks take longer, so later ones finish first.
ChunkWork slow_for_early_chunks() {
  return [](SequencedChunk chunk) -> TarnelResult<SequencedChunk> {
    // The delay shrinks by 2 ms per row: a chunk of 1 row sleeps 18 ms, one of 4 rows 12 ms. The
    // cast keeps the subtraction signed, so a chunk longer than 10 rows gives a negative duration
    // and no wait instead of a huge unsigned one.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * (10 - static_cast<int>(chunk.chunk.len()))));
    return chunk;
  };
}

// Limits and chunks per task; a task of more chunks than the limit takes the limit.
constexpr std::pair<size_t, size_t> kLimitsAndTaskSizes[] = {{1, 1}, {3, 1}, {8, 1}, {3, 2}, {4, 3}, {2, 5}};

TEST_F(OrderedTaskStreamTest, DeliversInInputOrderWhateverTheCompletionOrder) {
  for (auto [limit, per_task] : kLimitsAndTaskSizes) {
    // A new root for each pair, so that ids start again at [0] and one expected list serves all
    // the limits.
    SequenceId counter = SequenceId::root();
    auto input = numbered_stream(i32_type(), {i32_range(0, 1), i32_range(0, 2), i32_range(0, 3), i32_range(0, 4)}, counter);
    EXPECT_EQ(drain(ordered_task_stream(std::move(input), runtime_.handle(), limit, slow_for_early_chunks(), per_task)),
              (std::vector<std::string>{"[0]:1", "[1]:2", "[2]:3", "[3]:4"}))
        << "limit " << limit << ", chunks per task " << per_task;
  }
}

// Two kinds of error meet here: the nullopt item is already an error in the input, while the chunk
// of 5 rows fails in the work. The input error uses up no id, so the failing chunk is [2] and the
// one after it [3]. Both errors must appear third and fourth, with the 7 rows still delivered
// after them.
TEST_F(OrderedTaskStreamTest, ErrorsKeepTheirPlace) {
  ChunkWork fail_on_five = [](SequencedChunk chunk) -> TarnelResult<SequencedChunk> {
    if (chunk.chunk.len() == 5) return TarnelError::other("work failed");
    return chunk;
  };
  for (auto [limit, per_task] : kLimitsAndTaskSizes) {
    SequenceId counter = SequenceId::root();
    auto input =
        numbered_stream(i32_type(), {i32_range(0, 1), i32_range(0, 2), std::nullopt, i32_range(0, 5), i32_range(0, 7)},
                        counter);
    EXPECT_EQ(drain(ordered_task_stream(std::move(input), runtime_.handle(), limit, fail_on_five, per_task)),
              (std::vector<std::string>{"[0]:1", "[1]:2", "error", "error", "[3]:7"}))
        << "limit " << limit << ", chunks per task " << per_task;
  }
}

// Work that throws takes the place of every chunk its task held. The first
// chunk's work runs apart, on the consumer; tasks of two hold the others.
TEST_F(OrderedTaskStreamTest, WorkThatThrowsFailsItsTaskAndTheStreamGoesOn) {
  // With two chunks per task and the first run apart, the tasks hold [1] with [2], and then [3].
  // The throw on [1] also loses [2], whose own work would have succeeded, and the pair yields a
  // single error. So four chunks give three items.
  SequenceId counter = SequenceId::root();
  auto input = numbered_stream(i32_type(), {i32_range(0, 1), i32_range(0, 2), i32_range(0, 3), i32_range(0, 4)}, counter);
  ChunkWork throw_on_two = [](SequencedChunk chunk) -> TarnelResult<SequencedChunk> {
    if (chunk.chunk.len() == 2) throw std::runtime_error("work threw");
    return chunk;
  };
  EXPECT_EQ(drain(ordered_task_stream(std::move(input), runtime_.handle(), 4, throw_on_two, 2)),
            (std::vector<std::string>{"[0]:1", "error", "[3]:4"}));

  // Now the throw hits the first chunk, whose work runs on the consumer and not in a task. It must
  // still come out as an error item instead of escaping from the pull, and it costs no other
  // chunk.
  ChunkWork throw_on_one = [](SequencedChunk chunk) -> TarnelResult<SequencedChunk> {
    if (chunk.chunk.len() == 1) throw std::runtime_error("work threw");
    return chunk;
  };
  // The one-chunk input checks that the stream ends properly after such an error; the three-chunk
  // input checks that the later chunks still arrive.
  for (const std::vector<std::optional<ArrayRef>>& chunks :
       {std::vector<std::optional<ArrayRef>>{i32_range(0, 1)},
        std::vector<std::optional<ArrayRef>>{i32_range(0, 1), i32_range(0, 2), i32_range(0, 3)}}) {
    SequenceId numbers = SequenceId::root();
    std::vector<std::string> expected{"error"};
    // Chunk i has i + 1 rows, so the three-chunk input expects "error", "[1]:2", "[2]:3".
    for (size_t i = 1; i < chunks.size(); ++i) expected.push_back(fmt::format("[{}]:{}", i, i + 1));
    EXPECT_EQ(drain(ordered_task_stream(numbered_stream(i32_type(), chunks, numbers), runtime_.handle(), 4,
                                        throw_on_one, 2)),
              expected)
        << chunks.size() << " chunks";
  }
}

// Leaves the chunks per task at its default.
TEST_F(OrderedTaskStreamTest, EmptyInputEndsAtOnce) {
  SequenceId counter = SequenceId::root();
  EXPECT_TRUE(drain(ordered_task_stream(numbered_stream(i32_type(), {}, counter), runtime_.handle(), 4,
                                        slow_for_early_chunks()))
                  .empty());
}

TEST_F(OrderedTaskStreamTest, CompressingStreamCanonicalizes) {
  SequenceId counter = SequenceId::root();
  // Rows 2 to 7 of a longer array, held as a slice and so not canonical. The rows outside the
  // slice, 0, 1, 8 and 9, are there to expose work done on the underlying array.
  ArrayRef sliced = *i32_range(0, 10).slice(2, 8);
  auto input = numbered_stream(i32_type(), {sliced}, counter);
  // The compressor gets an empty list of schemes, so the test looks at the canonical form and the
  // statistics without depending on any encoding.
  auto stream = compressing_stream(std::move(input), std::make_shared<compressor::CascadingCompressor>(std::vector<compressor::SchemeRef>{}),
                                   {Stat::Min, Stat::Max}, 2, session_);
  auto item = block_on(runtime_.handle(), stream->next());
  ASSERT_TRUE(item && item->ok());
  EXPECT_TRUE((*item)->chunk.is_canonical());
  EXPECT_EQ(i32_values((*item)->chunk), (std::vector<int32_t>{2, 3, 4, 5, 6, 7}));
  // The statistics computed on the chunk travel with its compressed form.
  for (const auto& [stat, expected] : {std::pair{Stat::Min, 2}, std::pair{Stat::Max, 7}}) {
    // Looked up in the output chunk's own statistics, not computed here. Min 2 and max 7 belong to
    // the slice; statistics of the array beneath it would be 0 and 9.
    const std::optional<StatValue> got = (*item)->chunk.statistics().get(stat);
    ASSERT_TRUE(got.has_value()) << stat_debug_name(stat);
    EXPECT_TRUE(got->is_exact());
    EXPECT_EQ(got->value.as_primitive().pvalue()->cast<int32_t>().value(), expected);
  }
}

}  // namespace
}  // namespace tarnel::testing
