/*
 * Reads objects through in-memory and local stores and uploads them in parts, checking bytes,
 * errors and what a failure leaves behind. Options on the in-memory store set the chunk size or
 * inject a fault, and its upload records show which parts arrived and whether the upload was
 * completed or aborted. A writer buffers up to its threshold, sends whole parts, and needs
 * `shutdown` to send the remainder and make the object visible.
 */
#include "tarnel/io/object_store.hpp"

#include <gtest/gtest.h>

#include "io_test_util.hpp"
#include "tarnel/io/object_store_io.hpp"
#include "tarnel/testing/temp_dir.hpp"

namespace tarnel {
namespace {

constexpr uint64_t MiB = 1u << 20;

// The period 251 shares no factor with the power-of-two part sizes, so bytes taken from a
// neighbouring part show up as a mismatch: offset 16 holds 16, and offset 251 holds 0 again.
ByteBuffer pattern(uint64_t length, uint64_t seed = 0) {
  ByteBufferMut out = ByteBufferMut::zeroed(length);
  uint8_t* bytes = out.data();
  for (uint64_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>((i + seed) % 251);
  return std::move(out).freeze();
}

class ObjectStoreTest : public test::RuntimeTest {
 protected:
  HostAllocatorRef allocator = std::make_shared<DefaultHostAllocator>();
  test::TempDir dir;
};

TEST_F(ObjectStoreTest, ReadsFromStreamsOfAnyChunkSize) {
  // A chunk of 1 delivers the 100-byte range in 100 pieces, 7 ends in a piece of 2 bytes (14 * 7 +
  // 2), and 100 fits it in one; the bytes read must not depend on it.
  for (uint64_t chunk : {0u, 1u, 7u, 100u}) {
    auto store = std::make_shared<InMemoryObjectStore>(InMemoryStoreOptions{.chunk_size = chunk});
    store->put("a/b.tarnel", pattern(300));
    ObjectStoreReadAt source(store, "a/b.tarnel", handle, allocator);
    EXPECT_EQ(source.uri(), "a/b.tarnel");
    EXPECT_EQ(source.coalesce_window(), (CoalesceWindow{1'048'576, 16'777'216}));
    EXPECT_EQ(source.concurrency(), 192u);
    EXPECT_EQ(*block_on(handle, source.size()), 300u);
    TarnelResult<BufferHandle> read = block_on(handle, source.read_at(100, 100, Alignment(64)));
    ASSERT_TRUE(read.ok()) << read.error();
    const ByteBuffer& bytes = read->expect_host();
    // The range starts at 100, which is no multiple of 64: the alignment asked for is that of the
    // memory, not of the offset.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(bytes.data()) % 64, 0u);
    for (uint64_t i = 0; i < 100; ++i) ASSERT_EQ(bytes[i], (100 + i) % 251);
  }
}

TEST_F(ObjectStoreTest, StreamsOfTheWrongLengthAreErrors) {
  struct Case {
    int64_t delta;
    uint64_t chunk;
    std::string message;
  };
  // With pieces of 60, a stream of 105 bytes passes 100 only at its second piece, while one of 99
  // in pieces of 30 falls short only at its end; both must be errors, not a long or short buffer.
  for (const Case& c : std::vector<Case>{
           {1, 0, "Other error: Object store stream returned too many bytes: 101 > expected 100 (range: 100..200)"},
           {5, 60, "Other error: Object store stream returned too many bytes: 105 > expected 100 (range: 100..200)"},
           {-1, 30, "Other error: Object store stream returned 99 bytes but expected 100 bytes (range: 100..200)"}}) {
    auto store = std::make_shared<InMemoryObjectStore>(
        InMemoryStoreOptions{.chunk_size = c.chunk, .stream_length_error = c.delta});
    store->put("x", pattern(300));
    ObjectStoreReadAt source(store, "x", handle, allocator);
    TarnelResult<BufferHandle> read = block_on(handle, source.read_at(100, 100, Alignment(1)));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().to_string().rfind(c.message, 0), 0u) << read.error();
  }
  auto failing = std::make_shared<InMemoryObjectStore>(InMemoryStoreOptions{.chunk_size = 10, .fail_stream = true});
  failing->put("x", pattern(300));
  TarnelResult<BufferHandle> read = block_on(handle, ObjectStoreReadAt(failing, "x", handle, allocator).read_at(0, 50, Alignment(1)));
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind(), ErrorKind::ObjectStore);
  TarnelResult<uint64_t> missing = block_on(handle, ObjectStoreReadAt(failing, "nope", handle, allocator).size());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), ErrorKind::ObjectStore);
  EXPECT_NE(missing.error().to_string().find("not found"), std::string::npos);
}

TEST_F(ObjectStoreTest, LocalStoreReadsFilesByPosition) {
  dir.write_pattern("obj", 1000);
  auto store = std::make_shared<LocalObjectStore>(dir.path().string(), handle);
  ObjectStoreReadAt source(store, "obj", handle, allocator);
  EXPECT_EQ(*block_on(handle, source.size()), 1000u);
  TarnelResult<BufferHandle> read = block_on(handle, source.read_at(900, 100, Alignment(8)));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->expect_host()[0], 900 % 251);
  // A length from a corrupt file is refused before memory is taken for it.
  EXPECT_FALSE(block_on(handle, source.read_at(0, uint64_t{1} << 50, Alignment(8))).ok());
  EXPECT_FALSE(block_on(handle, ObjectStoreReadAt(std::make_shared<InMemoryObjectStore>(), "obj", handle, allocator)
                                    .read_at(0, uint64_t{1} << 50, Alignment(8)))
                   .ok());
  // 950..1050 runs 50 bytes past the end of the 1000-byte file; the read fails as a whole instead
  // of returning the 50 bytes that exist.
  TarnelResult<BufferHandle> past = block_on(handle, source.read_at(950, 100, Alignment(8)));
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().kind(), ErrorKind::Io);
  EXPECT_NE(past.error().to_string().find("failed to fill whole buffer"), std::string::npos);
}

TEST_F(ObjectStoreTest, LocalStoreRefusesPathsOutsideItsRoot) {
  LocalObjectStore store(dir.file("root"), handle);
  // Covers empty, `.` and `..` segments and an absolute path; `a/../../x` goes down one level and
  // then climbs two. `head` is tried as well, since it must refuse the same paths as `resolve`.
  for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a//b", "a/./b", "a/"}) {
    EXPECT_FALSE(store.resolve(bad).ok()) << bad;
    EXPECT_FALSE(block_on(handle, store.head(bad)).ok()) << bad;
  }
  // No such file was written: `resolve` judges the path alone.
  EXPECT_TRUE(store.resolve("a/b.tarnel").ok());
}

// Holds `out` by reference, so the writer must outlive the coroutine; the callers block until it
// ends. The first failed write ends the loop and is returned.
asio::awaitable<TarnelResult<void>> write_in_pieces(ObjectStoreWrite& out, ByteBuffer all, uint64_t piece) {
  for (uint64_t at = 0; at < all.len(); at += piece) {
    TN_CO_TRY(co_await out.write_all(all.slice_with_alignment(at, std::min(all.len(), at + piece), Alignment(1))));
  }
  co_return TarnelResult<void>();
}

TEST_F(ObjectStoreTest, UploadsInWholePartsAndCompletesOnShutdown) {
  auto store = std::make_shared<InMemoryObjectStore>();
  ObjectStoreWriteOptions options{.part_size = 16, .upload_threshold = 128};
  ByteBuffer all = pattern(100);
  auto out = *block_on(handle, ObjectStoreWrite::create(store, "o", handle, options));
  ASSERT_TRUE(block_on(handle, write_in_pieces(*out, all, 7)).ok());
  EXPECT_TRUE(store->uploads()[0].part_sizes.empty());  // nothing before the threshold
  ASSERT_TRUE(block_on(handle, out->shutdown()).ok());
  // 100 = 6 * 16 + 4: the pieces of 7 are regrouped into whole parts, and only the last may be
  // short.
  EXPECT_EQ(store->uploads()[0].part_sizes, (std::vector<uint64_t>{16, 16, 16, 16, 16, 16, 4}));
  EXPECT_TRUE(out->put_result().has_value());
  ASSERT_TRUE(store->get("o").has_value());
  EXPECT_TRUE(std::equal(all.begin(), all.end(), store->get("o")->begin(), store->get("o")->end()));
}

TEST_F(ObjectStoreTest, OneLargeWriteUploadsPartsAndKeepsTheRest) {
  auto store = std::make_shared<InMemoryObjectStore>();
  auto out = *block_on(handle, ObjectStoreWrite::create(store, "o", handle));
  ASSERT_TRUE(block_on(handle, out->write_all(pattern(200 * MiB))).ok());
  // One write of 200 MiB holds 12 whole parts (192 MiB), which the store has recorded when the
  // call returns; the last 8 MiB stay buffered until shutdown.
  EXPECT_EQ(store->uploads()[0].part_sizes, std::vector<uint64_t>(12, 16 * MiB));
  ASSERT_TRUE(block_on(handle, out->shutdown()).ok());
  EXPECT_EQ(store->uploads()[0].part_sizes.back(), 8 * MiB);
  EXPECT_EQ(store->get("o")->len(), 200 * MiB);
}

TEST_F(ObjectStoreTest, AnEmptyObjectCompletesWithoutParts) {
  auto store = std::make_shared<InMemoryObjectStore>();
  auto out = *block_on(handle, ObjectStoreWrite::create(store, "empty", handle));
  ASSERT_TRUE(block_on(handle, out->shutdown()).ok());
  // Completion alone creates the object; no zero-length part is sent for it.
  EXPECT_TRUE(store->uploads()[0].part_sizes.empty());
  EXPECT_EQ(store->get("empty")->len(), 0u);
}

TEST_F(ObjectStoreTest, AFailedPartFailsTheWriterAndTheObjectIsNeverCompleted) {
  auto store = std::make_shared<InMemoryObjectStore>(InMemoryStoreOptions{.fail_part = 2});
  ObjectStoreWriteOptions options{.part_size = 16, .upload_threshold = 32};
  auto out = *block_on(handle, ObjectStoreWrite::create(store, "o", handle, options));
  // 40 bytes pass the threshold of 32 and hold two whole parts, so the failure surfaces in this
  // call.
  TarnelResult<ByteBuffer> first = block_on(handle, out->write_all(pattern(40)));
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().kind(), ErrorKind::Io);
  EXPECT_TRUE(out->failed());
  // Nothing later may succeed, and shutdown must not complete the object.
  EXPECT_FALSE(block_on(handle, out->write_all(pattern(1))).ok());
  EXPECT_FALSE(block_on(handle, out->flush()).ok());
  EXPECT_FALSE(block_on(handle, out->shutdown()).ok());
  EXPECT_FALSE(store->get("o").has_value());
  EXPECT_TRUE(store->uploads()[0].aborted);
  EXPECT_FALSE(store->uploads()[0].completed);
}

TEST_F(ObjectStoreTest, StartAndCompleteFailures) {
  auto no_start = std::make_shared<InMemoryObjectStore>(InMemoryStoreOptions{.fail_start_upload = true});
  auto created = block_on(handle, ObjectStoreWrite::create(no_start, "o", handle));
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().kind(), ErrorKind::ObjectStore);

  auto no_complete = std::make_shared<InMemoryObjectStore>(InMemoryStoreOptions{.fail_complete = true});
  auto out = *block_on(handle, ObjectStoreWrite::create(no_complete, "o", handle));
  ASSERT_TRUE(block_on(handle, out->write_all(pattern(10))).ok());
  EXPECT_FALSE(block_on(handle, out->shutdown()).ok());
  EXPECT_FALSE(no_complete->get("o").has_value());
}

TEST_F(ObjectStoreTest, LocalUploadRenamesOnCompletionAndRemovesOnAbort) {
  auto store = std::make_shared<LocalObjectStore>(dir.path().string(), handle);
  ObjectStoreWriteOptions options{.part_size = 16, .upload_threshold = 32};
  ByteBuffer all = pattern(100);
  {
    auto out = *block_on(handle, ObjectStoreWrite::create(store, "done", handle, options));
    ASSERT_TRUE(block_on(handle, write_in_pieces(*out, all, 9)).ok());
    ASSERT_TRUE(block_on(handle, out->shutdown()).ok());
  }
  const std::string written = test::read_all(dir.file("done"));
  // The length is passed because the pattern holds zero bytes, the first at offset 0, where a C
  // string would end.
  EXPECT_EQ(written, std::string(reinterpret_cast<const char*>(all.data()), all.len()));
  {
    auto out = *block_on(handle, ObjectStoreWrite::create(store, "dropped", handle, options));
    // 100 bytes are past the threshold of 32, so the upload has begun when `out` is dropped
    // without a shutdown.
    ASSERT_TRUE(block_on(handle, out->write_all(all)).ok());
  }
  // Nothing waits between the drop and this listing, so the abort must have removed the unfinished
  // file by the time the scope ends.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"done"});
}

}  // namespace
}  // namespace tarnel
