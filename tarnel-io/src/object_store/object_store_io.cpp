/*
 * Reads byte ranges of stored objects into aligned host memory, and writes an object as a run of
 * equal parts with a last one that may be shorter. A read asks the store for a range and gets
 * either an open file, read on this thread or a blocking one, or a chunk stream, whose length is
 * checked. The writer collects bytes in `buffer_`, sends whole parts side by side once the
 * threshold is passed, and sends the rest in `shutdown`, which completes the upload. A failed part
 * or completion aborts the upload, and later calls on the writer then fail.
 */
#include "tarnel/io/object_store_io.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tarnel {

namespace {

std::string range_text(uint64_t start, uint64_t end) { return fmt::format("{}..{}", start, end); }

// Fills a fresh allocation from a chunk stream that must bring exactly `length` bytes.
asio::awaitable<TarnelResult<BufferHandle>> fill_from_stream(ChunkStream& stream, HostAllocation allocation,
                                                             uint64_t offset, uint64_t length) {
  uint64_t filled = 0;
  std::span<uint8_t> out = allocation.as_mut_bytes();
  for (;;) {
    TN_CO_ASSIGN_OR_RETURN(std::optional<ByteBuffer> chunk, co_await stream.next());
    if (!chunk) break;
    const uint64_t end = filled + chunk->len();
    if (end > length)
      co_return TarnelError::other(fmt::format("Object store stream returned too many bytes: {} > expected {} (range: {})",
                                               end, length, range_text(offset, offset + length)));
    // An empty chunk may have a null `data()`, which `memcpy` must not be given even for zero
    // bytes.
    if (!chunk->is_empty()) std::memcpy(out.data() + filled, chunk->data(), chunk->len());
    filled = end;
  }
  if (filled != length)
    co_return TarnelError::other(fmt::format("Object store stream returned {} bytes but expected {} bytes (range: {})",
                                             filled, length, range_text(offset, offset + length)));
  co_return BufferHandle(std::move(allocation).freeze());
}

// The parameters are values because the coroutine may run after the function that spawned it has
// returned. An end past 64 bits, such as offset 2^64 - 2 with length 4, fails before the store is
// asked.
asio::awaitable<TarnelResult<BufferHandle>> request_range(ObjectStoreRef store, std::string path,
                                                          RuntimeHandle handle, HostAllocatorRef allocator,
                                                          uint64_t offset, uint64_t length, Alignment alignment,
                                                          bool in_place) {
  uint64_t end = 0;
  if (__builtin_add_overflow(offset, length, &end)) co_return failed_to_fill_whole_buffer();
  // The store checks the range before any memory is taken for it.
  TN_CO_ASSIGN_OR_RETURN(GetPayload payload, co_await store->get_range(path, offset, end));
  if (payload.file && in_place) co_return read_file_range(*payload.file, *allocator, offset, length, alignment);
  if (payload.file) {
    // The task owns the file, which therefore stays open for the read whatever becomes of this
    // coroutine.
    Task<TarnelResult<BufferHandle>> read =
        handle.spawn_blocking([file = std::move(payload.file), allocator, offset, length, alignment] {
          return read_file_range(*file, *allocator, offset, length, alignment);
        });
    auto awaited = co_await read.join();
    co_return awaited;
  }
  if (!payload.stream) co_return TarnelError::from_object_store(fmt::format("{}: the store returned no payload", path));
  TN_CO_ASSIGN_OR_RETURN(HostAllocation allocation, allocator->allocate(length, alignment));
  auto awaited = co_await fill_from_stream(*payload.stream, std::move(allocation), offset, length);
  co_return awaited;
}

asio::awaitable<TarnelResult<BufferHandle>> join_read(Task<TarnelResult<BufferHandle>> task) {
  auto awaited = co_await task.join();
  co_return awaited;
}

// Takes copies of the store and the path, so the awaitable from `size` does not depend on the
// reader staying alive.
asio::awaitable<TarnelResult<uint64_t>> object_size(ObjectStoreRef store, std::string path) {
  TN_CO_ASSIGN_OR_RETURN(ObjectMeta meta, co_await store->head(path));
  co_return meta.size;
}

// Errors of the store reach the file writer as I/O errors.
TarnelError as_io(const TarnelError& error) { return TarnelError::io_message(error.to_string()); }

}  // namespace

asio::awaitable<TarnelResult<uint64_t>> ObjectStoreReadAt::size() const { return object_size(store_, path_); }

// A plain function: a spawned request starts at the call, and awaiting the result only joins it.
// The in-place path returns the request's coroutine itself, which starts when it is awaited.
asio::awaitable<TarnelResult<BufferHandle>> ObjectStoreReadAt::read_at(uint64_t offset, uint64_t length,
                                                                       Alignment alignment) const {
  // A local file is read on the awaiting thread: two hand-offs cost more
  // than the small reads (a footer, a few segments) that come this way.
  if (reads_in_place()) return request_range(store_, path_, handle_, allocator_, offset, length, alignment, true);
  // The request leaves the caller at once, so that many can be in flight.
  Task<TarnelResult<BufferHandle>> task =
      handle_.spawn_io(request_range(store_, path_, handle_, allocator_, offset, length, alignment, false));
  return join_read(std::move(task));
}

namespace {

// Asks once for the span that covers all ranges: 100..120 and 10..15 become 10..120. A file then
// serves all ranges through one open; a stream of that span would bring the gaps too, so it is
// dropped unread and each range gets a request of its own.
asio::awaitable<TarnelResult<std::vector<BufferHandle>>> request_ranges(ObjectStoreRef store, std::string path,
                                                                        RuntimeHandle handle,
                                                                        HostAllocatorRef allocator,
                                                                        std::vector<ReadRange> ranges,
                                                                        Alignment alignment, bool in_place) {
  uint64_t start = UINT64_MAX, end = 0;
  for (const ReadRange& r : ranges) {
    uint64_t last = 0;
    if (__builtin_add_overflow(r.offset, r.length, &last)) co_return failed_to_fill_whole_buffer();
    start = std::min(start, r.offset);
    end = std::max(end, last);
  }
  // Must come before the request: without ranges, `start` is still UINT64_MAX and `end` is 0.
  if (ranges.empty()) co_return std::vector<BufferHandle>();
  TN_CO_ASSIGN_OR_RETURN(GetPayload payload, co_await store->get_range(path, start, end));
  if (payload.file && in_place) co_return read_file_ranges(*payload.file, *allocator, ranges, alignment);
  if (payload.file) {
    Task<TarnelResult<std::vector<BufferHandle>>> read =
        handle.spawn_blocking([file = std::move(payload.file), allocator, ranges = std::move(ranges), alignment] {
          return read_file_ranges(*file, *allocator, ranges, alignment);
        });
    auto awaited = co_await read.join();
    co_return awaited;
  }
  payload.stream.reset();
  std::vector<Task<TarnelResult<BufferHandle>>> reads;
  reads.reserve(ranges.size());
  for (const ReadRange& r : ranges)
    reads.push_back(
        handle.spawn_io(request_range(store, path, handle, allocator, r.offset, r.length, alignment, false)));
  std::vector<BufferHandle> out;
  out.reserve(ranges.size());
  // Joined in the order of `ranges`, so buffers and ranges match by index whichever read ends
  // first. One failed read fails the whole call, and no buffers are handed out.
  for (auto& read : reads) {
    TN_CO_ASSIGN_OR_RETURN(BufferHandle bytes, co_await read.join());
    out.push_back(std::move(bytes));
  }
  co_return out;
}

asio::awaitable<TarnelResult<std::vector<BufferHandle>>> join_reads(Task<TarnelResult<std::vector<BufferHandle>>> task) {
  auto awaited = co_await task.join();
  co_return awaited;
}

}  // namespace

asio::awaitable<TarnelResult<std::vector<BufferHandle>>> ObjectStoreReadAt::read_ranges(std::vector<ReadRange> ranges,
                                                                                       Alignment alignment) const {
  if (reads_in_place()) return request_ranges(store_, path_, handle_, allocator_, std::move(ranges), alignment, true);
  Task<TarnelResult<std::vector<BufferHandle>>> task =
      handle_.spawn_io(request_ranges(store_, path_, handle_, allocator_, std::move(ranges), alignment, false));
  return join_reads(std::move(task));
}

asio::awaitable<TarnelResult<std::unique_ptr<ObjectStoreWrite>>> ObjectStoreWrite::create(
    ObjectStoreRef store, std::string path, RuntimeHandle handle, ObjectStoreWriteOptions options) {
  // A part size of 0 would divide by zero in `upload_whole_parts`.
  TN_ASSERT(options.part_size > 0 && options.upload_threshold >= options.part_size,
            "object store write: the part size must be positive and at most the threshold");
  TN_CO_ASSIGN_OR_RETURN(std::unique_ptr<MultipartUpload> upload, co_await store->put_multipart(path));
  co_return std::unique_ptr<ObjectStoreWrite>(new ObjectStoreWrite(std::move(upload), std::move(handle), options));
}

ObjectStoreWrite::ObjectStoreWrite(std::unique_ptr<MultipartUpload> upload, RuntimeHandle handle,
                                   ObjectStoreWriteOptions options)
    : upload_(std::move(upload)),
      handle_(std::move(handle)),
      options_(options),
      buffer_(ByteBufferMut::with_capacity(options.part_size)) {}

ObjectStoreWrite::~ObjectStoreWrite() = default;  // an unfinished upload is discarded with it

TarnelResult<void> ObjectStoreWrite::check_usable() const {
  if (failed_) return TarnelError::io_message("the object store writer failed earlier; the upload was abandoned");
  if (finished_) return TarnelError::io_message("the object store writer is already shut down");
  return {};
}

asio::awaitable<TarnelResult<void>> ObjectStoreWrite::fail(TarnelError error) {
  // Set before the abort is awaited, so that no later write can use the upload. The abort's own
  // result is ignored: the caller gets the error that came first.
  failed_ = true;
  buffer_ = ByteBufferMut::with_capacity(0);
  (void)co_await upload_->abort();
  co_return as_io(error);
}

asio::awaitable<TarnelResult<void>> ObjectStoreWrite::upload_whole_parts() {
  const uint64_t part = options_.part_size;
  if (buffer_.len() <= part) co_return TarnelResult<void>();
  // With parts of 4, 10 held bytes give (10 - 1) / 4 = 2 parts and leave 2 bytes; 8 bytes give 1
  // part and leave 4. At least one byte thus stays for `shutdown` to send as the last part.
  const uint64_t whole = (buffer_.len() - 1) / part;  // keep what is left after the last whole part (> 0 bytes)
  ByteBuffer held = std::exchange(buffer_, ByteBufferMut::with_capacity(part)).freeze();
  buffer_.extend_from_slice(held.as_slice().subspan(whole * part));
  // Parts are handed over in byte order; their uploads run together.
  std::vector<Task<TarnelResult<void>>> uploads;
  uploads.reserve(whole);
  // `put_part` itself is called here, in the loop, which fixes each part's place; only the
  // awaitable it returns is spawned.
  for (uint64_t i = 0; i < whole; ++i)
    uploads.push_back(handle_.spawn_io(upload_->put_part(held.slice_with_alignment(i * part, (i + 1) * part, Alignment(1)))));
  // The parts are waited for before the caller can hand over more bytes, so unsent data does not
  // pile up behind a slow store.
  for (auto& upload : uploads) {
    TarnelResult<void> done = co_await upload.join();
    if (!done.ok()) {
      // The rest are dropped, cancelling them.
      auto failed = co_await fail(std::move(done).take_error());
      co_return failed;
    }
  }
  co_return TarnelResult<void>();
}

asio::awaitable<TarnelResult<ByteBuffer>> ObjectStoreWrite::write_all(ByteBuffer buffer) {
  TN_CO_TRY(check_usable());
  buffer_.extend_from_slice(buffer.as_slice());
  // With parts of 5 and a threshold of 10, writes of 4 bytes fill the buffer to 4, 8 and 12: the
  // third sends two parts and keeps 2 bytes.
  if (buffer_.len() > options_.upload_threshold) TN_CO_TRY(co_await upload_whole_parts());
  co_return buffer;
}

asio::awaitable<TarnelResult<void>> ObjectStoreWrite::flush() {
  TN_CO_TRY(check_usable());
  auto awaited = co_await upload_whole_parts();
  co_return awaited;
}

asio::awaitable<TarnelResult<void>> ObjectStoreWrite::shutdown() {
  // `fail` sets `failed_` before it awaits its abort, which may not have run to its end, so the
  // abort is asked for again here. `check_usable` then supplies the error.
  if (failed_) {
    (void)co_await upload_->abort();
    co_return check_usable();
  }
  TN_CO_TRY(check_usable());
  TN_CO_TRY(co_await upload_whole_parts());
  // Empty only when no bytes were ever written, as `upload_whole_parts` keeps at least one; the
  // upload is then completed without parts.
  if (!buffer_.is_empty()) {
    ByteBuffer last = std::exchange(buffer_, ByteBufferMut::with_capacity(0)).freeze();
    TarnelResult<void> done = co_await upload_->put_part(std::move(last));
    if (!done.ok()) {
      auto failed = co_await fail(std::move(done).take_error());
      co_return failed;
    }
  }
  // Comes after every part has been awaited, as the in-memory and local uploads refuse to complete
  // while one is missing.
  TarnelResult<PutResult> completed = co_await upload_->complete();
  if (!completed.ok()) {
    auto failed = co_await fail(std::move(completed).take_error());
    co_return failed;
  }
  put_result_ = std::move(completed).value();
  finished_ = true;
  co_return TarnelResult<void>();
}

}  // namespace tarnel
