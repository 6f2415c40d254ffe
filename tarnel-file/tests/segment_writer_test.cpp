// The segment writer: padding to the first buffer's alignment, specs,
// acceptance strictly in sequence order whatever order the writes come in,
// and small segments sent gathered, in order, ahead of a large one.

#include <gtest/gtest.h>

#include <vector>

#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/file/segments/segment_writer.hpp"
#include "tarnel/io/runtime.hpp"

namespace tarnel {
namespace {

// A buffer of len bytes all equal to value, so that a test can tell from the bytes which segment
// they came from. A len of 0 gives an empty buffer that still has an alignment.
ByteBuffer filled(size_t len, uint8_t value, Alignment alignment) {
  BufferMut<uint8_t> out = BufferMut<uint8_t>::with_capacity_aligned(len, alignment);
  out.push_n(value, len);
  return std::move(out).freeze();
}

// Everything that arrives over the segment channel, until it ends.
asio::awaitable<std::vector<ByteBuffer>> drain(Receiver<ByteBuffer> rx) {
  // The loop ends only when the channel does, so joining this task waits until the writer has been
  // finished or closed.
  std::vector<ByteBuffer> got;
  while (auto b = co_await rx.recv()) got.push_back(std::move(*b));
  co_return got;
}

// Vectors are built outside `co_await` expressions: GCC 12 miscompiles
// braced lists there.
std::vector<ByteBuffer> buffers(std::initializer_list<ByteBuffer> list) { return list; }

// Writes four segments one after another, each awaited before the next, then finishes the writer.
// The ids are advanced from one sequence, so their order is the order of the calls.
asio::awaitable<std::vector<TarnelResult<SegmentId>>> write_four(std::shared_ptr<SegmentWriter> w) {
  std::vector<TarnelResult<SegmentId>> out;
  auto ids = SequenceId::split(SequenceId::root());
  SequenceId& chunk = ids.first;
  auto first = buffers({filled(100, 1, Alignment(64))});
  out.push_back(co_await w->write(chunk.advance(), std::move(first)));
  // A later buffer's alignment plays no part.
  auto second = buffers({filled(3, 2, Alignment(8)), filled(5, 3, Alignment(64))});
  out.push_back(co_await w->write(chunk.advance(), std::move(second)));
  // A segment of no buffers still takes an id and a spec: length 0 at the current offset, with
  // alignment 1.
  out.push_back(co_await w->write(chunk.advance(), std::vector<ByteBuffer>{}));
  auto fourth = buffers({filled(1, 4, Alignment(1)), filled(0, 0, Alignment(1))});
  out.push_back(co_await w->write(chunk.advance(), std::move(fourth)));
  // Sends what is still gathered and ends the stream; the caller's join on the drain depends on
  // it, as the caller keeps its reference to the writer.
  co_await w->finish();
  co_return out;
}

// Each test gets its own runtime, which outlives the writer and channel ends local to the test
// body.
class SegmentWriterTest : public ::testing::Test {
 protected:
  Runtime runtime{RuntimeOptions{4, 4}};
};

TEST_F(SegmentWriterTest, PadsToTheFirstBufferAlignment) {
  auto [tx, rx] = channel<ByteBuffer>(1);
  // The 4 is the offset at which the first write starts, so padding is counted from there and not
  // from 0.
  auto writer = std::make_shared<SegmentWriter>(std::move(tx), 4);
  // The drain runs before anything is written, so the writer has a receiver to take its buffers
  // from the channel.
  auto drained = runtime.handle().spawn(drain(std::move(rx)));
  auto ids = block_on(runtime.handle(), write_four(writer));
  for (size_t i = 0; i < ids.size(); ++i) {
    ASSERT_TRUE(ids[i].ok());
    EXPECT_EQ(ids[i].value(), SegmentId(static_cast<uint32_t>(i)));
  }
  // From offset 4 the first segment is padded to 64 and ends at 164. The second is padded to 168
  // by its first buffer's alignment of 8; the 64 of its second buffer would have given 192. It
  // ends at 176, where the empty segment and the single byte both start.
  const std::vector<SegmentSpec> expected = {SegmentSpec{64, 100, Alignment(64)}, SegmentSpec{168, 8, Alignment(8)},
                                             SegmentSpec{176, 0, Alignment(1)}, SegmentSpec{176, 1, Alignment(1)}};
  EXPECT_EQ(*writer->segment_specs(), expected);

  // 60 zero bytes, 100 bytes, 4 zero bytes, 3 + 5 bytes and 1 byte, gathered.
  std::vector<ByteBuffer> got = drained.blocking_join();
  ASSERT_EQ(got.size(), 1u);
  std::vector<uint8_t> expected_bytes(60, 0);
  expected_bytes.insert(expected_bytes.end(), 100, 1);
  expected_bytes.insert(expected_bytes.end(), 4, 0);
  expected_bytes.insert(expected_bytes.end(), 3, 2);
  expected_bytes.insert(expected_bytes.end(), 5, 3);
  expected_bytes.push_back(4);
  EXPECT_EQ(std::vector<uint8_t>(got[0].as_slice().begin(), got[0].as_slice().end()), expected_bytes);
}

// Offsets start at 0 here: the small segment ends at 10, so the large one needs 6 bytes of padding
// to reach 16.
TEST_F(SegmentWriterTest, SendsTheGatheredBytesBeforeALargeSegment) {
  auto [tx, rx] = channel<ByteBuffer>(1);
  auto writer = std::make_shared<SegmentWriter>(std::move(tx), 0);
  auto drained = runtime.handle().spawn(drain(std::move(rx)));
  // Exactly the gathering limit, so the test also fixes that a segment of this length is sent by
  // itself and not copied in with the small ones.
  const size_t large = SegmentWriter::kGatherBytes;
  auto write_three = [](std::shared_ptr<SegmentWriter> w, size_t large) -> asio::awaitable<void> {
    auto ids = SequenceId::split(SequenceId::root());
    auto small = buffers({filled(10, 1, Alignment(1))});
    (void)co_await w->write(ids.first.advance(), std::move(small));
    auto big = buffers({filled(large, 2, Alignment(8))});
    (void)co_await w->write(ids.first.advance(), std::move(big));
    auto last = buffers({filled(3, 3, Alignment(1))});
    (void)co_await w->write(ids.first.advance(), std::move(last));
    co_await w->finish();
  };
  block_on(runtime.handle(), write_three(writer, large));
  const std::vector<SegmentSpec> expected = {SegmentSpec{0, 10, Alignment(1)},
                                             SegmentSpec{16, static_cast<uint32_t>(large), Alignment(8)},
                                             SegmentSpec{16 + large, 3, Alignment(1)}};
  EXPECT_EQ(*writer->segment_specs(), expected);
  // The gathered 10 bytes, then the padding and the large segment as they
  // came, then the last small one when the write ends.
  std::vector<ByteBuffer> got = drained.blocking_join();
  std::vector<size_t> lengths;
  for (const ByteBuffer& b : got) lengths.push_back(b.len());
  EXPECT_EQ(lengths, (std::vector<size_t>{10, 6, large, 3}));
  EXPECT_EQ(got[1], ByteBuffer::zeroed(6));
  EXPECT_EQ(got[3][0], 3);
}

// The ids are made in order but the writes are spawned third, first, second. The segment ids and
// the bytes must follow the sequence, not the spawning.
TEST_F(SegmentWriterTest, AcceptsSegmentsInSequenceOrder) {
  auto [tx, rx] = channel<ByteBuffer>(1);
  auto writer = std::make_shared<SegmentWriter>(std::move(tx), 4);
  auto drained = runtime.handle().spawn(drain(std::move(rx)));
  auto [chunk, end] = SequenceId::split(SequenceId::root());
  SequenceId first = chunk.advance();
  SequenceId second = chunk.advance();
  // The rest of the sequence itself serves as the last id, sorting after the two advanced from it.
  SequenceId third = std::move(chunk);
  // The writer and the id are parameters and not captures, so each spawned coroutine holds its
  // own.
  auto write = [](std::shared_ptr<SegmentWriter> w, SequenceId id, uint8_t value) -> asio::awaitable<TarnelResult<SegmentId>> {
    auto segment = buffers({filled(10, value, Alignment(1))});
    auto awaited = co_await w->write(std::move(id), std::move(segment));
    co_return awaited;
  };
  // All three are spawned before any is joined: the third write waits for the other two, so
  // joining it before they were started would not return.
  auto t3 = runtime.handle().spawn(write(writer, std::move(third), 3));
  auto t1 = runtime.handle().spawn(write(writer, std::move(first), 1));
  auto t2 = runtime.handle().spawn(write(writer, std::move(second), 2));
  EXPECT_EQ(t3.blocking_join().value(), SegmentId(2));
  EXPECT_EQ(t1.blocking_join().value(), SegmentId(0));
  EXPECT_EQ(t2.blocking_join().value(), SegmentId(1));
  block_on(runtime.handle(), writer->finish());
  std::vector<ByteBuffer> got = drained.blocking_join();
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].len(), 30u);
  // Bytes 0, 10 and 20 open the three segments, so they must read 1, 2 and 3.
  for (uint8_t i = 0; i < 3; ++i) EXPECT_EQ(got[0][10 * i], i + 1);
}

// The stream's end must come from close itself, not from the last reference going away: two
// references to the writer are still held when the drain is joined.
TEST_F(SegmentWriterTest, ClosingEndsTheStreamWhileAReferenceLeaks) {
  auto [tx, rx] = channel<ByteBuffer>(1);
  auto writer = std::make_shared<SegmentWriter>(std::move(tx), 4);
  auto leaked = writer;  // someone keeps the sink
  auto drained = runtime.handle().spawn(drain(std::move(rx)));
  writer->close();
  // Nothing was written before the close, so the drain returns no buffers, not even an empty one.
  EXPECT_TRUE(drained.blocking_join().empty());
  // A write after the close still gets its id; its bytes are dropped.
  auto id = block_on(runtime.handle(), leaked->write(SequenceId::root(), buffers({filled(4, 9, Alignment(1))})));
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(id.value(), SegmentId(0));
}

}  // namespace
}  // namespace tarnel
