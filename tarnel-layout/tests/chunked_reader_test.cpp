/*
 * Runs a chunked layout's reader over small in-memory chunks of consecutive integers, so the
 * expected rows of a range follow from its bounds alone. ChunkedFixture builds layout and reader
 * from a list of chunk sizes, and its project method runs one projection to the end and returns
 * plain integers. The tests ask for split points, projections, filters and pruning over ranges
 * that cross or stop at chunk boundaries. Read counters and before_project hooks on the chunks
 * show which ones are read and whether their reads overlap.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>

#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "tarnel/layout/array_futures.hpp"
#include "tarnel/layout/layouts/chunked/chunked_layout.hpp"
#include "test_env.hpp"

namespace tarnel {
namespace {

using testing::i32_array;
using testing::MemoryLayout;
using testing::TestEnv;

// Chunks of 100, 150 and 50 rows holding the values 0..300.
struct ChunkedFixture {
  TestEnv env;
  // The same objects the chunked layout has as children, kept with their concrete type so that
  // tests can reach the counters and set before_project.
  std::vector<Ref<const MemoryLayout>> chunks;
  LayoutRef layout;
  LayoutReaderRef reader;

  explicit ChunkedFixture(std::vector<uint64_t> sizes = {100, 150, 50}) {
    // Carries on from chunk to chunk, so a row's value equals its row number: sizes 100, 150 and
    // 50 start at 0, 100 and 250.
    int32_t next = 0;
    std::vector<LayoutRef> refs;
    for (uint64_t size : sizes) {
      std::vector<int32_t> values(size);
      std::iota(values.begin(), values.end(), next);
      next += static_cast<int32_t>(size);
      chunks.push_back(MemoryLayout::make(i32_array(values)));
      refs.push_back(chunks.back());
    }
    layout = *ChunkedLayout::from_chunks(DType::primitive(PType::I32, Nullability::NonNullable), refs);
    reader = *layout->new_reader(ReaderArgs{"", nullptr, env.session, empty_reader_map()});
  }

  // The mask has one entry per row of the range, not of the layout: rows 50..260 go with a mask of
  // 210.
  std::vector<int32_t> project(RowRange rows, Mask mask) {
    auto future = reader->evaluate_projection(rows, root(), MaskFuture::ready(std::move(mask)));
    EXPECT_TRUE(future.ok());
    auto array = env.run(std::move(future).value());
    EXPECT_TRUE(array.ok()) << array.error().to_string();
    return testing::i32_values(*array, env.session);
  }
};

// Needs from <= to, because the difference becomes an unsigned size.
std::vector<int32_t> iota_values(int32_t from, int32_t to) {
  std::vector<int32_t> out(static_cast<size_t>(to - from));
  std::iota(out.begin(), out.end(), from);
  return out;
}

TEST(ChunkedReader, SplitsOfTouchedChunks) {
  ChunkedFixture f;
  struct Case {
    uint64_t start, end;
    std::vector<uint64_t> splits;
  };
  // Splits carry the 1000 given to SplitRange::make. Rows 50..260 yield the chunk ends 1100 and
  // 1250, then 1260, where the range stops inside the last chunk. The start of a range is no
  // split.
  const Case cases[] = {
      {100, 250, {1250}},
      {50, 260, {1100, 1250, 1260}},
      {0, 300, {1100, 1250, 1300}},
      {7, 7, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint64_t> splits;
    ASSERT_TRUE(f.reader->collect_splits({}, *SplitRange::make(1000, c.start, c.end), splits).ok());
    EXPECT_EQ(splits, c.splits) << c.start << ".." << c.end;
  }
  // A chunk without children ends where it ends: no reader is made to ask it.
  for (const auto& chunk : f.chunks) EXPECT_EQ(chunk->readers_made.load(), 0);
  std::vector<uint64_t> splits;
  auto out_of_bounds = f.reader->collect_splits({}, *SplitRange::make(1000, 50, 301), splits);
  ASSERT_FALSE(out_of_bounds.ok());
  EXPECT_EQ(out_of_bounds.error().message(), "Split range 50..301 is out of bounds for row count 300");
}

TEST(ChunkedReader, SplitsInsideChunksWithChildren) {
  // Two levels: an outer chunk of 250 rows, itself split at 100, and one of 50 rows.
  ChunkedFixture inner({100, 150});
  ChunkedFixture last({50});
  const LayoutRef outer =
      *ChunkedLayout::from_chunks(DType::primitive(PType::I32, Nullability::NonNullable), {inner.layout, last.layout});
  const LayoutReaderRef reader = *outer->new_reader(ReaderArgs{"", nullptr, inner.env.session, empty_reader_map()});
  std::vector<uint64_t> splits;
  // Repeated points stay in the vector, so 1250 and 1300 each appear twice.
  ASSERT_TRUE(reader->collect_splits({}, *SplitRange::make(1000, 50, 300), splits).ok());
  // The first chunk's inner boundary, then each chunk's end (the second
  // chunk's from itself too: it is chunked, with a child of its own).
  EXPECT_EQ(splits, (std::vector<uint64_t>{1100, 1250, 1250, 1300, 1300}));
}

TEST(ChunkedReader, ProjectionAcrossChunkBoundaries) {
  ChunkedFixture f;
  EXPECT_EQ(f.project({100, 250}, Mask::new_true(150)), iota_values(100, 250));
  EXPECT_EQ(f.project({50, 260}, Mask::new_true(210)), iota_values(50, 260));
  EXPECT_EQ(f.project({0, 300}, Mask::new_true(300)), iota_values(0, 300));
  EXPECT_TRUE(f.project({7, 7}, Mask::new_true(0)).empty());
  // Only the chunks a range touches are read.
  EXPECT_EQ(f.chunks[0]->reads.load(), 2);
  EXPECT_EQ(f.chunks[1]->reads.load(), 3);
  EXPECT_EQ(f.chunks[2]->reads.load(), 2);
}

TEST(ChunkedReader, ProjectionKeepsChunkOrderAtEveryConcurrency) {
  for (size_t limit : {1, 2, 8}) {
    // Five chunks are more than limits 1 and 2 let run at once, while 8 leaves room for all of
    // them.
    ChunkedFixture f({100, 150, 50, 1, 99});
    f.env.session.replace(ReadConcurrency{limit});
    EXPECT_EQ(f.project({0, 400}, Mask::new_true(400)), iota_values(0, 400)) << limit;
    EXPECT_EQ(f.project({60, 399}, Mask::new_true(339)), iota_values(60, 399)) << limit;
  }
}

TEST(ChunkedReader, ReadConcurrencyDefaultsToTheRuntimeWorkers) {
  TestEnv env;
  EXPECT_EQ(read_concurrency(env.session), 2u);
  env.session.replace(ReadConcurrency{5});
  EXPECT_EQ(read_concurrency(env.session), 5u);
  // Zero is raised to one, since a limit of zero would let no chunk start.
  env.session.replace(ReadConcurrency{0});
  EXPECT_EQ(read_concurrency(env.session), 1u);
}

// Sleeps on the runtime without holding a worker.
asio::awaitable<void> pause(std::chrono::milliseconds time) {
  asio::steady_timer timer(co_await asio::this_coro::executor, time);
  co_await timer.async_wait(asio::use_awaitable);
}

TEST(ChunkedReader, ChunksOfAProjectionAreReadTogether) {
  ChunkedFixture f;
  // The default here is 2, which would keep the third chunk from starting. The reader already
  // exists, so it has to pick up the new limit from the session.
  f.env.session.replace(ReadConcurrency{3});
  // Each chunk waits until all three have started: one after another, the
  // first would wait alone.
  auto started = std::make_shared<std::atomic<int>>(0);
  for (const auto& chunk : f.chunks) {
    // The coroutine reaches its captured counter through the lambda object, so the hook must stay
    // alive until the read ends.
    chunk->before_project = [started]() -> asio::awaitable<TarnelResult<void>> {
      started->fetch_add(1);
      // The wait is bounded, so a reader that takes one chunk at a time gets an error here instead
      // of hanging.
      for (int i = 0; i < 5000 && started->load() < 3; ++i) co_await pause(std::chrono::milliseconds(1));
      if (started->load() < 3) co_return TarnelError::other("a chunk was read alone");
      co_return ok();
    };
  }
  EXPECT_EQ(f.project({0, 300}, Mask::new_true(300)), iota_values(0, 300));
}

TEST(ChunkedReader, TheFirstFailingChunkInChunkOrderDecides) {
  ChunkedFixture f;
  f.env.session.replace(ReadConcurrency{3});
  // Chunk 2 fails at once and chunk 1 some 20 ms later, so order in time and order of chunks
  // disagree. Reporting by chunk order keeps the error the same from run to run.
  f.chunks[1]->before_project = []() -> asio::awaitable<TarnelResult<void>> {
    co_await pause(std::chrono::milliseconds(20));
    co_return TarnelError::other("chunk 1 failed");
  };
  f.chunks[2]->before_project = []() -> asio::awaitable<TarnelResult<void>> {
    co_return TarnelError::other("chunk 2 failed");
  };
  auto future = f.reader->evaluate_projection({0, 300}, root(), MaskFuture::new_true(300));
  ASSERT_TRUE(future.ok());
  auto array = f.env.run(std::move(future).value());
  ASSERT_FALSE(array.ok());
  EXPECT_EQ(array.error().message(), "chunk 1 failed");
}

TEST(ChunkedReader, EmptyChunksInsideAndAtTheEdges) {
  // Row 10 is both start and end of the empty chunk: the first range passes over it, the second
  // begins at it.
  ChunkedFixture f({10, 0, 10});
  EXPECT_EQ(f.project({5, 15}, Mask::new_true(10)), iota_values(5, 15));
  EXPECT_EQ(f.project({10, 20}, Mask::new_true(10)), iota_values(10, 20));
}

TEST(ChunkedReader, FilterJoinsChunkMasksInOrder) {
  ChunkedFixture f;
  // values >= 90 and < 260, over rows [50, 300)
  Expression predicate = and_expr(gte_expr(root(), lit(Scalar::primitive<int32_t>(90, Nullability::NonNullable))),
                                  lt_expr(root(), lit(Scalar::primitive<int32_t>(260, Nullability::NonNullable))));
  auto future = f.reader->evaluate_filter({50, 300}, predicate, MaskFuture::new_true(250));
  ASSERT_TRUE(future.ok());
  auto mask = f.env.run(future->get());
  ASSERT_TRUE(mask.ok()) << mask.error().to_string();
  ASSERT_EQ(mask->len(), 250u);
  // Positions count from row 50, the start of the range: value 90 sits at 40 and value 259 at 209,
  // which makes 170 matches.
  EXPECT_EQ(mask->true_count(), 170u);
  EXPECT_EQ(mask->first(), std::optional<uint64_t>(40));
  EXPECT_EQ(mask->last(), std::optional<uint64_t>(209));
}

TEST(ChunkedReader, AnEmptyRangeHandsBackTheInputMask) {
  ChunkedFixture f;
  auto pruning = f.reader->evaluate_pruning({7, 7}, root(), Mask::new_false(0));
  ASSERT_TRUE(pruning.ok());
  // The answer is there on the first poll, without running anything on the environment.
  ASSERT_TRUE(pruning->poll().has_value());
  MaskFuture input = MaskFuture::new_true(0);
  auto filter = f.reader->evaluate_filter({7, 7}, root(), input);
  ASSERT_TRUE(filter.ok());
  EXPECT_EQ(filter->len(), 0u);
}

}  // namespace
}  // namespace tarnel
