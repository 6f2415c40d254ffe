#pragma once
// Object stores: one small interface (head, ranged get, multipart put) and
// the two stores built here, the local file system and an in-memory store
// for tests. Remote stores (S3, GCS, Azure, HTTP) are not built: there is no
// network client in this program.
//
// - `head(path)`: the object's size; a missing object is an error whose text
//   says "not found".
// - `get_range(path, start, end)`: the bytes [start, end) as either a local
//   file to read by position (local store) or a stream of chunks.
// - `put_multipart(path)`: an upload. `put_part(bytes)` fixes the part's
//   place in the object when it is called (call order) and returns the
//   awaitable that uploads it; parts may be uploaded concurrently.
//   `complete()` makes the object visible, and fails (aborting the upload)
//   unless every part handed over was uploaded; `abort()` discards it.
//   Dropping an upload that was not completed discards it.
// Store errors are of kind ObjectStore.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <tarnel/buffer/byte_buffer.hpp>
#include <tarnel/error/error.hpp>

#include "tarnel/io/runtime.hpp"
#include "tarnel/io/std_file.hpp"

namespace tarnel {

struct ObjectMeta {
  std::string path;
  uint64_t size = 0;
};

struct PutResult {
  std::optional<std::string> e_tag;
  std::optional<std::string> version;
};

class ChunkStream {
 public:
  virtual ~ChunkStream() = default;
  // The next chunk; nullopt at the end.
  virtual asio::awaitable<TarnelResult<std::optional<ByteBuffer>>> next() = 0;
};

struct GetPayload {
  LocalFileRef file;                    // the whole object, for positional reads of the range
  std::unique_ptr<ChunkStream> stream;  // or the range as chunks
};

class MultipartUpload {
 public:
  virtual ~MultipartUpload() = default;
  virtual asio::awaitable<TarnelResult<void>> put_part(ByteBuffer part) = 0;
  virtual asio::awaitable<TarnelResult<PutResult>> complete() = 0;
  virtual asio::awaitable<TarnelResult<void>> abort() = 0;
};

class ObjectStore {
 public:
  virtual ~ObjectStore() = default;
  virtual std::string_view name() const = 0;
  virtual asio::awaitable<TarnelResult<ObjectMeta>> head(std::string path) const = 0;
  virtual asio::awaitable<TarnelResult<GetPayload>> get_range(std::string path, uint64_t start, uint64_t end) const = 0;
  virtual asio::awaitable<TarnelResult<std::unique_ptr<MultipartUpload>>> put_multipart(std::string path) const = 0;
  // Whether `get_range` answers with a local file, opened without waiting on
  // anything but the local file system: its ranges are then read in place.
  virtual bool serves_local_files() const { return false; }
};

using ObjectStoreRef = std::shared_ptr<const ObjectStore>;

// Objects are files under `root`. Paths are relative, '/'-separated, and
// may not leave the root ("..", absolute paths and empty names are refused).
// An upload writes a temporary file in the target's directory and renames it
// on completion.
class LocalObjectStore final : public ObjectStore {
 public:
  LocalObjectStore(std::string root, RuntimeHandle handle) : root_(std::move(root)), handle_(std::move(handle)) {}
  std::string_view name() const override { return "LocalFileSystem"; }
  bool serves_local_files() const override { return true; }
  asio::awaitable<TarnelResult<ObjectMeta>> head(std::string path) const override;
  asio::awaitable<TarnelResult<GetPayload>> get_range(std::string path, uint64_t start, uint64_t end) const override;
  asio::awaitable<TarnelResult<std::unique_ptr<MultipartUpload>>> put_multipart(std::string path) const override;

  // The file of an object, or an error for a path that is not allowed.
  TarnelResult<std::string> resolve(std::string_view path) const;

 private:
  std::string root_;
  RuntimeHandle handle_;
};

// An upload of the local file `file`: parts are written by position into a
// temporary file beside it, renamed onto it on completion (synced first when
// it replaces a file); an upload dropped or aborted removes the temporary file.
TarnelResult<std::unique_ptr<MultipartUpload>> start_local_upload(const std::string& file, RuntimeHandle handle);

// Failures and shapes a test can ask of the in-memory store.
struct InMemoryStoreOptions {
  // Streams of `get_range` deliver chunks of this many bytes (0: one chunk).
  uint64_t chunk_size = 0;
  // Streams deliver this many bytes more (> 0) or fewer (< 0) than asked.
  int64_t stream_length_error = 0;
  // The n-th part upload (counted from 1 over the store's life) fails.
  std::optional<uint64_t> fail_part = std::nullopt;
  bool fail_head = false;
  bool fail_get = false;
  bool fail_stream = false;  // the stream fails after its first chunk
  bool fail_start_upload = false;
  bool fail_complete = false;
};

class InMemoryObjectStore final : public ObjectStore {
 public:
  explicit InMemoryObjectStore(InMemoryStoreOptions options = {});
  std::string_view name() const override { return "InMemory"; }
  asio::awaitable<TarnelResult<ObjectMeta>> head(std::string path) const override;
  asio::awaitable<TarnelResult<GetPayload>> get_range(std::string path, uint64_t start, uint64_t end) const override;
  asio::awaitable<TarnelResult<std::unique_ptr<MultipartUpload>>> put_multipart(std::string path) const override;

  void put(const std::string& path, ByteBuffer bytes) const;
  std::optional<ByteBuffer> get(const std::string& path) const;

  struct UploadRecord {
    std::string path;
    std::vector<uint64_t> part_sizes;  // by part number
    bool completed = false;
    bool aborted = false;
  };
  // Every upload started so far, in start order.
  std::vector<UploadRecord> uploads() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tarnel
