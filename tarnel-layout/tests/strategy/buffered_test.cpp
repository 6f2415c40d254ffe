// The buffered strategy: bursts at twice the threshold down to the threshold,
// ids descending from the chunk that triggered the burst; what is held when
// the input ends goes out in the place kept for the end, inside the eof.
#include <gtest/gtest.h>

#include "strategy/strategy_test_support.hpp"
#include "tarnel/layout/strategy/buffered.hpp"

namespace tarnel::testing {
namespace {

struct BufferedCase {
  const char* name;
  std::vector<size_t> input_rows;  // i32 rows (4 bytes each); SIZE_MAX for an error item
  uint64_t buffer_bytes;
  std::vector<std::string> released_ids;
  bool error_last = false;
};

void PrintTo(const BufferedCase& c, std::ostream* os) { *os << c.name; }

class BufferedCases : public ::testing::TestWithParam<BufferedCase> {};

TEST_P(BufferedCases, ReleasesInBursts) {
  const BufferedCase& c = GetParam();
  auto recording = std::make_shared<Recording>();
  BufferedStrategy strategy(std::make_shared<RecordingStrategy>(recording), c.buffer_bytes);
  SequenceId counter = SequenceId::root();
  std::vector<std::optional<ArrayRef>> arrays;
  std::vector<ArrayRef> inputs;
  int32_t next = 0;
  for (size_t rows : c.input_rows) {
    if (rows == SIZE_MAX) {
      arrays.emplace_back(std::nullopt);
      continue;
    }
    inputs.push_back(i32_range(next, rows));
    next += static_cast<int32_t>(rows);
    arrays.emplace_back(inputs.back());
  }
  auto result = write_through(strategy, numbered_stream(i32_type(), std::move(arrays), counter), eof_after(counter));
  EXPECT_EQ(result.ok(), !c.error_last);
  EXPECT_EQ(recording->error.has_value(), c.error_last);

  std::vector<std::string> ids;
  for (const auto& chunk : recording->chunks) ids.push_back(chunk.id);
  EXPECT_EQ(ids, c.released_ids);
  // Chunks pass unchanged and in input order.
  for (size_t i = 0; i < recording->chunks.size(); ++i) {
    EXPECT_TRUE(recording->chunks[i].array.ptr_eq(inputs[i])) << "chunk " << i;
  }
  EXPECT_EQ(strategy.buffered_bytes(), 0u);
}

// Five chunks of 15 rows are 60 bytes each.
INSTANTIATE_TEST_SUITE_P(
    Table, BufferedCases,
    ::testing::Values(
        BufferedCase{"BurstThenFinalRelease", {15, 15, 15, 15, 15}, 100,
                     {"[3, 0]", "[3, 1]", "[3, 2]", "[5, 0, 0]", "[5, 0, 1]"}},
        BufferedCase{"TheLastChunkBurstsWithoutLookingAhead", {15, 15, 15, 15}, 100,
                     {"[3, 0]", "[3, 1]", "[3, 2]", "[4, 0, 0]"}},
        BufferedCase{"BelowTwiceTheThresholdWaitsForTheEnd", {5, 5, 5}, 100, {"[3, 0, 0]", "[3, 0, 1]", "[3, 0, 2]"}},
        BufferedCase{"NoInput", {}, 100, {}},
        BufferedCase{"ZeroThresholdReleasesWhenAnotherItemFollows", {1, 0, 1, 2}, 0,
                     {"[0, 0]", "[2, 0]", "[2, 1]", "[3, 0]"}},
        BufferedCase{"ErrorDropsHeldChunks", {15, 15, 15, 15, 1, SIZE_MAX, 15}, 100,
                     {"[3, 0]", "[3, 1]", "[3, 2]"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BufferedStrategy, HeldBytesCountWhileHolding) {
  auto held = std::make_shared<std::atomic<uint64_t>>(0);
  SequenceId counter = SequenceId::root();
  auto stream = buffering_stream(numbered_stream(i32_type(), {i32_range(0, 15), i32_range(15, 15)}, counter), 100, held,
                                 counter.advance());
  auto first = run_coroutine(stream->next());  // both chunks are held, then released at the end
  ASSERT_TRUE(first && first->ok());
  EXPECT_EQ(held->load(), 0u);
  EXPECT_EQ(run_coroutine(stream->next())->ok(), true);
  EXPECT_FALSE(run_coroutine(stream->next()).has_value());
  EXPECT_EQ(stream->size_hint().upper, std::optional<uint64_t>(0));
}

TEST(BufferedStrategy, DroppedStreamGivesBackItsBytes) {
  auto held = std::make_shared<std::atomic<uint64_t>>(0);
  SequenceId counter = SequenceId::root();
  {
    auto stream = buffering_stream(
        numbered_stream(i32_type(), {i32_range(0, 15), i32_range(0, 15), i32_range(0, 15), std::nullopt}, counter), 100,
        held, counter.advance());
    auto item = run_coroutine(stream->next());
    ASSERT_TRUE(item && !item->ok());
  }
  EXPECT_EQ(held->load(), 0u);
}

}  // namespace
}  // namespace tarnel::testing
