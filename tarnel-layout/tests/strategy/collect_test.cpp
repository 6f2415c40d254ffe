// The collect strategy hands its child one chunked array of every input chunk,
// under the last chunk's id.
#include <gtest/gtest.h>

#include <tarnel/array/arrays/chunked/chunked.hpp>

#include "strategy/strategy_test_support.hpp"
#include "tarnel/layout/strategy/collect.hpp"

namespace tarnel::testing {
namespace {

// The middle chunk has no rows yet still takes an id and counts as a chunk. The input is 5 + 0 + 7
// = 12 rows in three chunks, so the child should see length 12 and nchunks 3; dropping empty
// chunks would change the second number only.
TEST(CollectStrategy, OneChunkedArrayUnderTheLastId) {
  auto recording = std::make_shared<Recording>();
  CollectStrategy strategy(std::make_shared<RecordingStrategy>(recording));
  SequenceId counter = SequenceId::root();
  auto result = write_through(
      strategy, numbered_stream(i32_type(), {i32_range(0, 5), i32_range(5, 0), i32_range(5, 7)}, counter),
      eof_after(counter));
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  // Fatal on a mismatch, because the lines below index chunks[0].
  ASSERT_EQ(recording->chunks.size(), 1u);
  EXPECT_EQ(recording->chunks[0].id, "[2]");
  EXPECT_EQ(recording->chunks[0].len, 12u);
  auto chunked = ChunkedArray::from_array(recording->chunks[0].array);
  ASSERT_TRUE(chunked.has_value());
  EXPECT_EQ(chunked->nchunks(), 3u);
  std::vector<int32_t> expected(12);
  // The input ranges 0..4 and 5..11 adjoin, so the joined rows equal their own index, and chunks
  // joined in the wrong order would show.
  for (int i = 0; i < 12; ++i) expected[i] = i;
  EXPECT_EQ(i32_values(recording->chunks[0].array), expected);
}

TEST(CollectStrategy, NoInputGivesNoChunk) {
  auto recording = std::make_shared<Recording>();
  CollectStrategy strategy(std::make_shared<RecordingStrategy>(recording));
  SequenceId counter = SequenceId::root();
  auto result = write_through(strategy, numbered_stream(i32_type(), {}, counter), eof_after(counter));
  ASSERT_TRUE(result.ok());
  // With nothing collected the write still succeeds, and the child is not handed an empty chunked
  // array.
  EXPECT_TRUE(recording->chunks.empty());
}

TEST(CollectStrategy, SingleChunkKeepsItsId) {
  auto recording = std::make_shared<Recording>();
  CollectStrategy strategy(std::make_shared<RecordingStrategy>(recording));
  SequenceId counter = SequenceId::root();
  auto result = write_through(strategy, numbered_stream(i32_type(), {i32_range(0, 4)}, counter), eof_after(counter));
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(recording->chunks.size(), 1u);
  // First and last id coincide here. Only id and length are checked, so the test does not fix
  // whether a lone chunk is wrapped in a chunked array.
  EXPECT_EQ(recording->chunks[0].id, "[0]");
  EXPECT_EQ(recording->chunks[0].len, 4u);
}

TEST(CollectStrategy, ErrorReplacesTheCollectedChunks) {
  auto recording = std::make_shared<Recording>();
  CollectStrategy strategy(std::make_shared<RecordingStrategy>(recording));
  SequenceId counter = SequenceId::root();
  // The nullopt item becomes an error after two good chunks have already been collected. Those
  // four rows must not reach the child.
  auto result = write_through(
      strategy, numbered_stream(i32_type(), {i32_range(0, 2), i32_range(2, 2), std::nullopt}, counter),
      eof_after(counter));
  EXPECT_FALSE(result.ok());
  EXPECT_TRUE(recording->chunks.empty());
  // The error itself passes through the child, as well as coming back as the result of the write.
  EXPECT_TRUE(recording->error.has_value());
}

}  // namespace
}  // namespace tarnel::testing
