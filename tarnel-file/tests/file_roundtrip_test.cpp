// Writing files and opening them again: the bytes placed, the reads the
// open makes, and the segments served from the opening read.

#include <gtest/gtest.h>

#include "file_io_support.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/buffer/host_copy.hpp"
#include "tarnel/file/open/file_stats_reader.hpp"
#include "tarnel/file/open/open_options.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/io/std_file.hpp"
#include "tarnel/testing/temp_dir.hpp"

#include <sys/stat.h>

#include <filesystem>

namespace tarnel {
namespace {

using namespace file_test;

// Gives each test its own runtime and a session bound to it. The runtime is declared first, so it
// is destroyed after the session that holds its handle.
class RoundTripTest : public ::testing::Test {
 protected:
  RoundTripTest() { with_runtime(session, runtime.handle()); }

  // A file with one segment per chunk length.
  TarnelResult<WrittenFile> write(VectorWrite& target, const std::vector<uint32_t>& chunk_rows,
                                  std::shared_ptr<std::vector<RawSegmentsStrategy::Hint>> hints = nullptr) {
    std::vector<TarnelResult<ArrayRef>> chunks;
    for (uint32_t rows : chunk_rows) chunks.push_back(i32_chunk(rows));
    // The raw strategy makes segment sizes predictable: 4 bytes for each row, aligned to 8.
    auto options = TarnelWriteOptions(session).with_strategy(std::make_shared<RawSegmentsStrategy>(std::move(hints)));
    return block_on(runtime.handle(), std::move(options).write(target, array_stream_of(i32_type(), std::move(chunks))));
  }

  // The source is shared so that a test can keep its own reference and look at the read log after
  // the open.
  TarnelResult<TarnelFile> open(std::shared_ptr<CountingReadAt> source, TarnelOpenOptions options) {
    return block_on(runtime.handle(), std::move(options).open(std::move(source)));
  }

  Runtime runtime{RuntimeOptions{4, 4}};
  TarnelSession session = TarnelSession::empty();
};

// Checks the placement of segments by hand-worked offsets: 10, 3 and 7 rows take 40, 12 and 28
// bytes, and each start is rounded up to a multiple of 8.
TEST_F(RoundTripTest, WrittenBytesStartWithMagicAndEndWithTheFooter) {
  VectorWrite target;
  auto written = write(target, {10, 3, 7});
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written->size, target.bytes.size());
  EXPECT_EQ(target.flushes, 1u);
  EXPECT_EQ(std::string(target.bytes.begin(), target.bytes.begin() + 4), "TRNL");
  const auto& specs = *written->file_layout.segment_specs;
  ASSERT_EQ(specs.size(), 3u);
  EXPECT_EQ(specs[0], (SegmentSpec{8, 40, Alignment(8)}));  // 4 rounded up to 8
  // The first segment ends at 8 + 40 = 48, already a multiple of 8, so no padding is added.
  EXPECT_EQ(specs[1], (SegmentSpec{48, 12, Alignment(8)}));
  // The second ends at 48 + 12 = 60, so 4 bytes of padding move the third to 64.
  EXPECT_EQ(specs[2], (SegmentSpec{64, 28, Alignment(8)}));
  // The third segment ends at 64 + 28 = 92, and everything after that belongs to the footer.
  EXPECT_EQ(*written->file_layout.footer_byte_size, target.bytes.size() - 92);
  // Statistics of the one column: values 0..9.
  ASSERT_TRUE(written->file_layout.statistics.has_value());
  const auto [stats, dtype] = written->file_layout.statistics->get(0);
  const StatValue* max = stats.get(Stat::Max);
  ASSERT_NE(max, nullptr);
  // Each chunk counts up from 0, so the chunk of 10 rows holds the largest value, 9.
  EXPECT_EQ(max->value, Scalar::from_i32(9));
  // The array encodings begin with the file's fixed list, in name order.
  const auto ids = written->file_layout.array_ids.ids();
  // The fixed list has 32 names. The bound is not exact because the session's setting may add the
  // patched encoding. Sorting by name puts the fastlanes ids ahead of the tarnel ones.
  ASSERT_GE(ids.size(), 32u);
  EXPECT_EQ(ids[0].as_str(), "fastlanes.bitpacked");
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.begin() + 32, [](Id a, Id b) { return a.cmp(b) < 0; }));
}

// A file shorter than the opening read of 65,535 bytes is fetched whole, so each segment must come
// out of that single read.
TEST_F(RoundTripTest, AFileOf40000BytesOpensWithExactlyOneReadAndServesSegmentsFromIt) {
  // Rows of the last chunk chosen so that the file has exactly 40,000 bytes.
  VectorWrite probe;
  // The probe shows how many bytes the footer and padding add, which the test does not work out
  // itself.
  ASSERT_TRUE(write(probe, {4000, 3000, 2000}).ok());
  ASSERT_EQ((40'000 - probe.bytes.size()) % 4, 0u);
  // Each added row makes the file 4 bytes longer as long as the footer keeps its size. A probe of
  // 37,000 bytes, for example, would leave 3,000 to fill and give 2000 + 750 = 2750 rows.
  const uint32_t last = 2000 + static_cast<uint32_t>((40'000 - probe.bytes.size()) / 4);
  VectorWrite target;
  ASSERT_TRUE(write(target, {4000, 3000, last}).ok());
  // Confirms that the footer did not change size with the longer last segment; the row calculation
  // rests on that.
  ASSERT_EQ(target.bytes.size(), 40'000u);
  auto source = std::make_shared<CountingReadAt>(target.bytes);
  auto metrics = std::make_shared<DefaultMetricsRegistry>();
  auto file = open(source, TarnelOpenOptions(session).with_metrics(metrics));
  ASSERT_TRUE(file.ok()) << file.error();
  // One entry that starts at 0 and covers the whole file: the open read neither the footer nor a
  // segment separately.
  EXPECT_EQ(source->read_log(), (std::vector<std::pair<uint64_t, uint64_t>>{{0, target.bytes.size()}}));
  EXPECT_TRUE(file->segments_in_memory());
  EXPECT_EQ(file->row_count(), 7000u + last);
  for (uint32_t id = 0; id < 3; ++id) {
    auto bytes = block_on(runtime.handle(), file->segment_source()->request(SegmentId(id)));
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(bytes->len(), (*file->footer().segment_specs)[id].length);
  }
  // Still only the opening read, so none of the three requests went to the source.
  EXPECT_EQ(source->read_log().size(), 1u);
  uint64_t hits = 0;
  for (const Metric& m : metrics->snapshot()) {
    // Should the counter be missing from the snapshot, hits stays 0 and the check below fails.
    if (m.name.view() == "tarnel.file.segments.cache.hits") hits = m.value.counter()->value();
  }
  EXPECT_EQ(hits, 3u);
}

// The segments take 400,000, 400,000 and 200,000 bytes. Even the last is longer than the opening
// read, so none can lie wholly inside it.
TEST_F(RoundTripTest, ALargeFileReadsItsLast65535BytesThenSegmentsOnDemand) {
  VectorWrite target;
  ASSERT_TRUE(write(target, {100'000, 100'000, 50'000}).ok());
  const uint64_t size = target.bytes.size();
  auto source = std::make_shared<CountingReadAt>(target.bytes);
  auto file = open(source, TarnelOpenOptions(session).with_file_size(size));
  ASSERT_TRUE(file.ok()) << file.error();
  // The size was given in the options, so the source is not asked for it.
  EXPECT_EQ(source->size_calls, 0);
  EXPECT_EQ(source->read_log(), (std::vector<std::pair<uint64_t, uint64_t>>{{size - 65535, 65535}}));
  EXPECT_FALSE(file->segments_in_memory());
  // Segment 0 lies before the opening read: one more read, of exactly it.
  auto bytes = block_on(runtime.handle(), file->segment_source()->request(SegmentId(0)));
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  const SegmentSpec spec = (*file->footer().segment_specs)[0];
  // Segment 0 starts at 8 and has 400,000 bytes. The logged read has just that range, with no
  // neighbouring bytes joined to it.
  EXPECT_EQ(source->read_log().back(), (std::pair<uint64_t, uint64_t>{spec.offset, spec.length}));
}

// Follows a file on disk from staging to commit and open, then checks two paths that cannot be
// opened: one that does not exist and one that is a pipe.
TEST_F(RoundTripTest, ALocalFileIsWrittenBesideItsPathAndOpenedByPath) {
  const test::TempDir dir;  // its own: copies of the test may run at once
  const std::string base = dir.path().string();
  const std::string path = dir.file("roundtrip.tarnel");
  auto out = LocalFileWrite::create(path, runtime.handle());
  ASSERT_TRUE(out.ok()) << out.error();
  std::vector<TarnelResult<ArrayRef>> chunks;
  chunks.push_back(i32_chunk(1000));
  auto written = block_on(runtime.handle(), TarnelWriteOptions(session).with_strategy(std::make_shared<RawSegmentsStrategy>())
                                                .write(**out, array_stream_of(i32_type(), std::move(chunks))));
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_FALSE(std::filesystem::exists(path));  // staged beside it until committed
  // The write alone does not make the path appear; the commit does, so the size and the open are
  // checked only after it.
  ASSERT_TRUE(block_on(runtime.handle(), (*out)->commit()).ok());
  EXPECT_EQ(std::filesystem::file_size(path), written->size);
  auto file = block_on(runtime.handle(), TarnelOpenOptions(session).open_path(path));
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(file->row_count(), 1000u);

  // Opened through the directory of this test, so the name is sure not to exist.
  auto missing = block_on(runtime.handle(), TarnelOpenOptions(session).open_path(base + "/no-such.tarnel"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);

  // A FIFO is refused at once rather than read (it would block forever).
  const std::string fifo = dir.file("fifo.tarnel");
  // mkfifo returns 0 on success. Without this check a failed call would leave no file, and the
  // open would fail with the same kind of error for another reason.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto piped = block_on(runtime.handle(), TarnelOpenOptions(session).open_path(fifo));
  ASSERT_FALSE(piped.ok());
  EXPECT_EQ(piped.error().kind(), ErrorKind::Io);
}

// Of the four input arrays two are empty. They must leave no segment behind, and the size hints
// must stay true although the number of empty arrays is not known beforehand.
TEST_F(RoundTripTest, EmptyArraysOfTheInputAreNotWritten) {
  VectorWrite target;
  auto hints = std::make_shared<std::vector<RawSegmentsStrategy::Hint>>();
  auto written = write(target, {10, 0, 7, 0}, hints);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(written->file_layout.segment_specs->size(), 2u);
  // Any of the input's arrays may be empty: before the first chunk only the
  // input's upper bound holds. Later hints depend on how far the statistics
  // have pulled ahead, but each must bound the chunks that did follow it.
  ASSERT_EQ(hints->size(), 3u);  // two chunks, then the end
  // Four arrays are still to come, but any of them might be empty, hence 0 to 4 and not exactly 4.
  EXPECT_EQ(hints->front(), (RawSegmentsStrategy::Hint{0, 4}));
  EXPECT_EQ(hints->back(), (RawSegmentsStrategy::Hint{0, 0}));
  for (size_t i = 0; i < hints->size(); ++i) {
    // The strategy records one hint before each item and one before the end, so with three hints
    // the chunks that followed them are 2, 1 and 0.
    const uint64_t followed = hints->size() - 1 - i;
    const auto& [lower, upper] = (*hints)[i];
    EXPECT_LE(lower, followed) << "hint " << i;
    // Asserted before the comparison because reading an empty optional would be undefined.
    ASSERT_TRUE(upper.has_value()) << "hint " << i;
    EXPECT_GE(*upper, followed) << "hint " << i;
  }
  auto file = open(std::make_shared<CountingReadAt>(target.bytes), TarnelOpenOptions(session));
  ASSERT_TRUE(file.ok()) << file.error();
  // 10 + 7 rows; the empty arrays add nothing.
  EXPECT_EQ(file->row_count(), 17u);
}

// With the footer supplied by the writer's result, the open needs neither the size of the source
// nor any of its bytes.
TEST_F(RoundTripTest, AGivenFooterOpensWithoutReading) {
  VectorWrite target;
  auto written = write(target, {10});
  ASSERT_TRUE(written.ok());
  auto source = std::make_shared<CountingReadAt>(target.bytes);
  auto file = open(source, TarnelOpenOptions(session).with_footer(written->file_layout));
  ASSERT_TRUE(file.ok());
  EXPECT_TRUE(source->read_log().empty());
  EXPECT_EQ(source->size_calls, 0);
  EXPECT_FALSE(file->segments_in_memory());  // every segment is read when asked for
}

// Device memory that can only be read through the awaited copy, which may
// be made to fail.
class AwaitedCopyDevice final : public DeviceBuffer {
 public:
  // copy_fails chooses the outcome of the awaited copy. Slices and realigned buffers pass it on,
  // so a failure cannot be lost on the way.
  AwaitedCopyDevice(ByteBuffer bytes, bool copy_fails) : bytes_(std::move(bytes)), copy_fails_(copy_fails) {}
  // Equality is identity: two buffers with the same bytes are still different devices' memory
  // here.
  bool eq_device(const DeviceBuffer& other) const override { return &other == this; }
  void hash_device(Hasher& hasher) const override { hasher.write_bytes(bytes_.as_slice()); }
  size_t len() const override { return bytes_.len(); }
  // Fails with a message of its own, so code that takes the synchronous way can be told apart from
  // a failed awaited copy.
  TarnelResult<ByteBuffer> copy_to_host(Alignment) const override {
    return TarnelError::other("no synchronous copies");
  }
  TarnelResult<HostCopy> copy_to_host_async(Alignment alignment) const override {
    return HostCopy(copied(bytes_, alignment, copy_fails_));
  }
  DeviceBufferRef slice(size_t start, size_t end) const override {
    return std::make_shared<AwaitedCopyDevice>(bytes_.slice_unaligned(start, end), copy_fails_);
  }
  // The bytes stay where they are; the requested alignment is applied when they are copied to the
  // host.
  TarnelResult<DeviceBufferRef> aligned(Alignment) const override {
    return DeviceBufferRef(std::make_shared<AwaitedCopyDevice>(bytes_, copy_fails_));
  }

 private:
  // A static coroutine with parameters by value: its frame owns the bytes, so the copy can still
  // be awaited after the device buffer has gone. Taking them by reference would leave the frame
  // pointing into that buffer.
  static HostCopy::Awaitable copied(ByteBuffer bytes, Alignment alignment, bool fails) {
    if (fails) co_return TarnelError::other("device lost");
    co_return BufferMut<uint8_t>::copy_from_aligned(bytes.as_slice(), alignment).freeze();
  }
  ByteBuffer bytes_;
  bool copy_fails_;
};

// The bytes of a file, handed out as device memory.
class DeviceReadAt final : public TarnelReadAt {
 public:
  // Reads go through a host source first, so ranges past the end fail just as they do there,
  // before any device buffer is made.
  DeviceReadAt(std::vector<uint8_t> bytes, bool copy_fails) : host_(std::move(bytes)), copy_fails_(copy_fails) {}
  std::string_view uri() const override { return host_.uri(); }
  std::optional<CoalesceWindow> coalesce_window() const override { return host_.coalesce_window(); }
  std::size_t concurrency() const override { return host_.concurrency(); }
  asio::awaitable<TarnelResult<uint64_t>> size() const override { return host_.size(); }
  asio::awaitable<TarnelResult<BufferHandle>> read_at(uint64_t offset, uint64_t length,
                                                      Alignment alignment) const override {
    TN_CO_ASSIGN_OR_RETURN(BufferHandle read, co_await host_.read_at(offset, length, alignment));
    // The inner source returns host buffers, which is what expect_host relies on.
    co_return BufferHandle(std::make_shared<AwaitedCopyDevice>(read.expect_host(), copy_fails_));
  }

 private:
  CountingReadAt host_;
  bool copy_fails_;
};

// The end of the file reaches host memory through the awaited copy, whose
// failure is the open's error.
TEST_F(RoundTripTest, TheEndOfAFileOnADeviceIsCopiedByAwaiting) {
  VectorWrite target;
  ASSERT_TRUE(write(target, {10, 7}).ok());
  // Both opens use the same file bytes and differ only in whether the copy fails, so the second
  // result can be put down to the copy alone.
  const auto opened = [&](bool copy_fails) {
    return block_on(runtime.handle(),
                    TarnelOpenOptions(session).open(std::make_shared<DeviceReadAt>(target.bytes, copy_fails)));
  };
  auto file = opened(false);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(file->row_count(), 17u);
  auto lost = opened(true);
  ASSERT_FALSE(lost.ok());
  // The text comes from the awaited copy. Had the open used the synchronous one, it would speak of
  // synchronous copies instead.
  EXPECT_EQ(lost.error().to_string(), "Other error: device lost");
}

// A source of 0 bytes cannot supply the 8 that the end of a file needs, so the open reports an
// error before there is a footer to parse.
TEST_F(RoundTripTest, AnEmptyFileFailsWithTheTrailerMessage) {
  auto file = open(std::make_shared<CountingReadAt>(std::vector<uint8_t>{}), TarnelOpenOptions(session));
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().message(), "Initial read must be at least EOF_SIZE (8) bytes");
}

// Leaving out the type is accepted when writing; the lack of it shows only at the open. The same
// bytes are opened twice, once without a type and once with it supplied.
TEST_F(RoundTripTest, AFileWithoutItsTypeNeedsOneGiven) {
  VectorWrite target;
  std::vector<TarnelResult<ArrayRef>> chunks;
  chunks.push_back(i32_chunk(5));
  auto written = block_on(runtime.handle(),
                          TarnelWriteOptions(session).with_strategy(std::make_shared<RawSegmentsStrategy>())
                              .with_omit_dtype(true)
                              .write(target, array_stream_of(i32_type(), std::move(chunks))));
  ASSERT_TRUE(written.ok());
  auto plain = open(std::make_shared<CountingReadAt>(target.bytes), TarnelOpenOptions(session));
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().message(), "Tarnel file doesn't embed a DType and none provided to TarnelOpenOptions");
  auto typed = open(std::make_shared<CountingReadAt>(target.bytes), TarnelOpenOptions(session).with_dtype(i32_type()));
  ASSERT_TRUE(typed.ok()) << typed.error();
}

// An empty list of kinds leaves the statistics unset instead of storing an empty set. Both the
// writer's own result and the reopened footer must show this.
TEST_F(RoundTripTest, WithoutFileStatisticsKindsTheFileHasNone) {
  VectorWrite target;
  std::vector<TarnelResult<ArrayRef>> chunks;
  chunks.push_back(i32_chunk(5));
  auto written = block_on(runtime.handle(), TarnelWriteOptions(session).with_strategy(std::make_shared<RawSegmentsStrategy>())
                                                .with_file_stats({})
                                                .write(target, array_stream_of(i32_type(), std::move(chunks))));
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_FALSE(written->file_layout.statistics.has_value());
  auto file = open(std::make_shared<CountingReadAt>(target.bytes), TarnelOpenOptions(session));
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_FALSE(file->footer().statistics.has_value());
}

// Without statistics the root reader is the layout's own; with them it is
// wrapped. Each call builds a new reader unless the file keeps one.
TEST_F(RoundTripTest, RootReadersAreWrappedForStatisticsAndKeptOnlyWhenAsked) {
  // Runs once with the default statistics kinds and once with none, as the type of the root reader
  // depends on them.
  for (const bool with_stats : {true, false}) {
    VectorWrite target;
    std::vector<TarnelResult<ArrayRef>> chunks;
    chunks.push_back(i32_chunk(5));
    auto options = TarnelWriteOptions(session).with_strategy(std::make_shared<RawSegmentsStrategy>());
    if (!with_stats) options = std::move(options).with_file_stats({});
    ASSERT_TRUE(block_on(runtime.handle(), std::move(options).write(target, array_stream_of(i32_type(), std::move(chunks))))
                    .ok());
    auto file = open(std::make_shared<CountingReadAt>(target.bytes), TarnelOpenOptions(session));
    ASSERT_TRUE(file.ok()) << file.error();
    auto first = file->layout_reader();
    auto second = file->layout_reader();
    ASSERT_TRUE(first.ok() && second.ok());
    // Both readers are still held, so different addresses prove that they are different objects.
    EXPECT_NE(first->get(), second->get());
    // The cast gives null unless the root reader is the statistics wrapper, so this must be true
    // in the first round and false in the second.
    EXPECT_EQ(dynamic_cast<const FileStatsLayoutReader*>(first->get()) != nullptr, with_stats);

    // Works on a copy, because the call consumes the file it is made on and *file is const to this
    // part of the test.
    TarnelFile kept = TarnelFile(*file).with_shared_layout_reader();
    auto stored = kept.layout_reader();
    auto again = kept.layout_reader();
    ASSERT_TRUE(stored.ok() && again.ok());
    EXPECT_EQ(stored->get(), again->get());
    // A new cell forgets the stored reader.
    TarnelFile renewed = std::move(kept).with_shared_layout_reader();
    auto fresh = renewed.layout_reader();
    ASSERT_TRUE(fresh.ok());
    // stored keeps the earlier reader alive, so a new one cannot happen to get its address.
    EXPECT_NE(fresh->get(), stored->get());
  }
}

// A nullable table is refused before the magic is written, whether or not
// statistics are asked for.
TEST_F(RoundTripTest, ANullableTableIsRefusedBeforeAnythingIsWritten) {
  // The struct itself is nullable, while its only field is not, so the refusal is about the table
  // and not the column.
  const DType table = DType::struct_(StructFields::from_pairs({{"a", i32_type()}}), Nullability::Nullable);
  for (const std::vector<Stat>& kinds : {std::vector<Stat>{Stat::Max}, std::vector<Stat>{}}) {
    VectorWrite target;
    auto written = block_on(runtime.handle(), TarnelWriteOptions(session).with_strategy(std::make_shared<RawSegmentsStrategy>())
                                                  .with_file_stats(kinds)
                                                  .write(target, array_stream_of(table, {})));
    ASSERT_FALSE(written.ok()) << kinds.size();
    EXPECT_TRUE(std::string(written.error().message()).starts_with("FileStatsAccumulator temporarily does not support"))
        << written.error();
    // The accumulator is made before the magic is written; moving that step later would leave
    // bytes in the target and fail here.
    EXPECT_EQ(target.writes, 0u);
  }
}

// Three ways for a write to fail: an error in the input stream, an error from the target, and a
// chunk whose type is not the stream's.
TEST_F(RoundTripTest, StreamErrorsAndTargetFailuresEndTheWrite) {
  VectorWrite target;
  std::vector<TarnelResult<ArrayRef>> chunks;
  chunks.push_back(i32_chunk(5));
  // The error follows a good chunk, so it arrives when the write is already under way.
  chunks.push_back(TarnelError::other("bad chunk"));
  auto failed = block_on(runtime.handle(), TarnelWriteOptions(session).with_strategy(std::make_shared<RawSegmentsStrategy>())
                                               .write(target, array_stream_of(i32_type(), std::move(chunks))));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "bad chunk");
  // The flush comes after the layout task has been joined and the footer written, so a failed
  // stream never reaches it.
  EXPECT_EQ(target.flushes, 0u);

  VectorWrite broken;
  // The target counts a call before it compares, so calls 1 and 2 succeed and the third returns
  // EIO.
  broken.fail_after = 2;  // the magic and one segment buffer
  auto io = write(broken, {10, 10, 10});
  ASSERT_FALSE(io.ok());
  EXPECT_EQ(io.error().kind(), ErrorKind::Io);

  VectorWrite mismatch;
  std::vector<TarnelResult<ArrayRef>> wrong;
  wrong.push_back(i32_chunk(5));
  // The stream declares nullable strings but carries integers. Neither array_stream_of nor the
  // numbering wrapper compares the two, so the error comes from a later stage.
  auto typed = block_on(runtime.handle(), TarnelWriteOptions(session).with_strategy(std::make_shared<RawSegmentsStrategy>())
                                              .write(mismatch, array_stream_of(DType::utf8(Nullability::Nullable),
                                                                               std::move(wrong))));
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error().message(), "Sequential stream of utf8? got chunk of i32.");
}

}  // namespace
}  // namespace tarnel
