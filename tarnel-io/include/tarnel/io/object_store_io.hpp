#pragma once
// The file layer's adapters to an object store.
//
// - `ObjectStoreReadAt`: the `TarnelReadAt` of one object (window 1 MiB gap /
//   16 MiB size, concurrency 192). Each `read_at` starts its request as a
//   task at the call; a stream that brings more or fewer bytes than the range
//   is an error, never a short or overlong buffer.
// - `ObjectStoreWrite`: a `TarnelWrite` that uploads one object in parts
//   (every part but the last `part_size`, 16 MiB). Bytes are buffered until
//   more than `upload_threshold` (128 MiB) are held; `flush` uploads every
//   whole part; `shutdown` uploads the rest and completes the object. After
//   any failed part upload the writer is failed: later writes and flushes
//   fail, and `shutdown` aborts the upload instead of completing an object
//   with missing parts.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <tarnel/buffer/byte_buffer_mut.hpp>

#include "tarnel/io/object_store.hpp"
#include "tarnel/io/read_at.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/io/write.hpp"

namespace tarnel {

class ObjectStoreReadAt final : public TarnelReadAt {
 public:
  static constexpr CoalesceWindow kWindow{1u << 20, 16u << 20};
  static constexpr std::size_t kConcurrency = 192;

  ObjectStoreReadAt(ObjectStoreRef store, std::string path, RuntimeHandle handle, HostAllocatorRef allocator)
      : store_(std::move(store)), path_(std::move(path)), handle_(std::move(handle)), allocator_(std::move(allocator)) {}

  std::string_view uri() const override { return path_; }
  std::optional<CoalesceWindow> coalesce_window() const override { return kWindow; }
  std::size_t concurrency() const override { return kConcurrency; }
  bool reads_in_place() const override { return store_->serves_local_files(); }
  asio::awaitable<TarnelResult<uint64_t>> size() const override;
  asio::awaitable<TarnelResult<BufferHandle>> read_at(uint64_t offset, uint64_t length,
                                                      Alignment alignment) const override;
  // One ranged read over the span of all ranges: when the store answers with
  // a local file, every range is read from it on the awaiting thread where
  // the store serves local files (`reads_in_place`), else in one job of the
  // blocking pool (a hand-off there and back per range costs more than a
  // small read); otherwise each range is its own request, all started
  // together.
  asio::awaitable<TarnelResult<std::vector<BufferHandle>>> read_ranges(std::vector<ReadRange> ranges,
                                                                       Alignment alignment) const override;

 private:
  ObjectStoreRef store_;
  std::string path_;
  RuntimeHandle handle_;
  HostAllocatorRef allocator_;
};

struct ObjectStoreWriteOptions {
  uint64_t part_size = 16u << 20;
  uint64_t upload_threshold = 128u << 20;
};

class ObjectStoreWrite final : public TarnelWrite {
 public:
  // Starts the upload; a store error is of kind ObjectStore.
  static asio::awaitable<TarnelResult<std::unique_ptr<ObjectStoreWrite>>> create(
      ObjectStoreRef store, std::string path, RuntimeHandle handle, ObjectStoreWriteOptions options = {});
  ~ObjectStoreWrite() override;

  asio::awaitable<TarnelResult<ByteBuffer>> write_all(ByteBuffer buffer) override;
  asio::awaitable<TarnelResult<void>> flush() override;
  // Uploads what remains and completes the object.
  asio::awaitable<TarnelResult<void>> shutdown();

  const std::optional<PutResult>& put_result() const { return put_result_; }
  bool failed() const { return failed_; }

 private:
  ObjectStoreWrite(std::unique_ptr<MultipartUpload> upload, RuntimeHandle handle, ObjectStoreWriteOptions options);
  // Uploads whole parts while more than one part is buffered.
  asio::awaitable<TarnelResult<void>> upload_whole_parts();
  asio::awaitable<TarnelResult<void>> fail(TarnelError error);
  TarnelResult<void> check_usable() const;

  std::unique_ptr<MultipartUpload> upload_;
  RuntimeHandle handle_;
  ObjectStoreWriteOptions options_;
  ByteBufferMut buffer_;
  std::optional<PutResult> put_result_;
  bool failed_ = false;
  bool finished_ = false;
};

}  // namespace tarnel
