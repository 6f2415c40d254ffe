#include "read_tarnel/duckdb_file_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include <tarnel/buffer/byte_buffer_mut.hpp>
#include <tarnel/io/file_inode.hpp>
#include <tarnel/io/pause_points.hpp>
#include <tarnel/io/regular_file.hpp>
#include <tarnel/io/temporary_files.hpp>
#include <tarnel/sql/offline_database.hpp>

#include "local_path.hpp"

namespace tarnel::sql {
namespace {

// The name DuckDB's own local file system answers to.
constexpr const char* kLocalFileSystem = "LocalFileSystem";

TarnelError store_error(const std::exception& e) {
  return TarnelError::from_object_store(duckdb_error_message(e));
}

// A range of another file system's file, in chunks of at most `kChunkBytes`
// read by position from DuckDB's handle on the blocking pool.
class HandleStream final : public ChunkStream {
 public:
  static constexpr uint64_t kChunkBytes = 8u << 20;

  HandleStream(std::shared_ptr<duckdb::FileHandle> handle, RuntimeHandle runtime, uint64_t start, uint64_t end)
      : handle_(std::move(handle)), runtime_(std::move(runtime)), at_(start), end_(end) {}

  asio::awaitable<TarnelResult<std::optional<ByteBuffer>>> next() override {
    if (at_ >= end_) co_return std::optional<ByteBuffer>();
    const uint64_t length = std::min(end_ - at_, kChunkBytes);
    Task<TarnelResult<ByteBuffer>> read =
        runtime_.spawn_blocking([handle = handle_, offset = at_, length]() -> TarnelResult<ByteBuffer> {
          TN_ASSIGN_OR_RETURN(ByteBufferMut chunk, ByteBufferMut::try_zeroed(length));
          try {
            handle->Read(chunk.as_mut_slice().data(), length, offset);
          } catch (const std::exception& e) {
            return store_error(e);
          }
          return std::move(chunk).freeze();
        });
    TN_CO_ASSIGN_OR_RETURN(ByteBuffer chunk, co_await read.join());
    at_ += length;
    co_return std::optional<ByteBuffer>(std::move(chunk));
  }

 private:
  std::shared_ptr<duckdb::FileHandle> handle_;
  RuntimeHandle runtime_;
  uint64_t at_;
  uint64_t end_;
};

// An upload through another file system's sequential writes: each part's
// write writes every part handed over before it first, so the file holds
// them in the order they were handed over, however their writes are run.
struct HandleUploadState {
  HandleUploadState(duckdb::FileSystem& fs, std::shared_ptr<duckdb::FileHandle> handle, std::string temp,
                    std::string target)
      : fs(fs), handle(std::move(handle)), temp(std::move(temp)), target(std::move(target)) {}
  ~HandleUploadState() { discard(); }

  void discard() {
    const std::lock_guard lock(mutex);
    if (finished) return;
    finished = true;
    try {
      handle->Close();
      fs.TryRemoveFile(temp);
    } catch (const std::exception&) {
      // Nothing more to do: the target was never touched.
    }
  }

  // Writes the parts handed over up to part `index`; runs on the blocking pool.
  TarnelResult<void> write_through(uint64_t index) {
    const std::lock_guard writing(write_mutex);
    for (;;) {
      ByteBuffer part;
      {
        const std::lock_guard lock(mutex);
        if (failure) return TarnelError::from_object_store(*failure);
        if (written > index) return {};
        part = std::move(queue.front());
        queue.pop_front();
      }
      try {
        auto* at = const_cast<uint8_t*>(part.as_slice().data());  // DuckDB's signature; it only reads
        int64_t left = static_cast<int64_t>(part.len());
        while (left > 0) {
          const int64_t wrote = handle->Write(at, static_cast<duckdb::idx_t>(left));
          if (wrote <= 0) throw duckdb::IOException("the file system wrote no bytes");
          at += wrote;
          left -= wrote;
        }
      } catch (const std::exception& e) {
        const std::lock_guard lock(mutex);
        failure = duckdb_error_message(e);
        return TarnelError::from_object_store(*failure);
      }
      const std::lock_guard lock(mutex);
      ++written;
    }
  }

  duckdb::FileSystem& fs;
  std::shared_ptr<duckdb::FileHandle> handle;
  std::string temp;
  std::string target;
  std::mutex write_mutex;  // one write at a time, in order
  std::mutex mutex;        // guards what follows
  std::deque<ByteBuffer> queue;  // handed over, not yet written
  uint64_t handed = 0;
  uint64_t written = 0;
  std::optional<std::string> failure;
  bool finished = false;
};

class HandleUpload final : public MultipartUpload {
 public:
  HandleUpload(std::shared_ptr<HandleUploadState> state, RuntimeHandle runtime)
      : state_(std::move(state)), runtime_(std::move(runtime)) {}
  ~HandleUpload() override { state_->discard(); }

  asio::awaitable<TarnelResult<void>> put_part(ByteBuffer part) override {
    uint64_t index;
    {
      const std::lock_guard lock(state_->mutex);
      index = state_->handed++;
      state_->queue.push_back(std::move(part));
    }
    return write_part(state_, runtime_, index);
  }

  asio::awaitable<TarnelResult<PutResult>> complete() override {
    auto state = state_;
    // Parts whose own writes were dropped are written now.
    uint64_t handed;
    {
      const std::lock_guard lock(state->mutex);
      handed = state->handed;
    }
    Task<TarnelResult<void>> done = runtime_.spawn_blocking([state, handed]() -> TarnelResult<void> {
      if (handed > 0) TN_TRY(state->write_through(handed - 1));
      const std::lock_guard lock(state->mutex);
      if (state->finished) return TarnelError::from_object_store(state->target + ": the upload is already finished");
      try {
        state->handle->Sync();
        state->handle->Close();
        state->fs.MoveFile(state->temp, state->target);
      } catch (const std::exception& e) {
        return store_error(e);
      }
      state->finished = true;
      return {};
    });
    TarnelResult<void> completed = co_await done.join();
    if (!completed.ok()) {
      state->discard();
      co_return std::move(completed).take_error();
    }
    co_return PutResult{};
  }

  asio::awaitable<TarnelResult<void>> abort() override {
    state_->discard();
    co_return TarnelResult<void>();
  }

 private:
  static asio::awaitable<TarnelResult<void>> write_part(std::shared_ptr<HandleUploadState> state,
                                                        RuntimeHandle runtime, uint64_t index) {
    Task<TarnelResult<void>> task = runtime.spawn_blocking([state, index] { return state->write_through(index); });
    auto awaited = co_await task.join();
    co_return awaited;
  }

  std::shared_ptr<HandleUploadState> state_;
  RuntimeHandle runtime_;
};

// A file that another file system than the local one made beside a target,
// open for writing.
struct MadeElsewhere {
  std::string path;
  std::shared_ptr<duckdb::FileHandle> handle;
};

// DuckDB's message about `made`, a file the caller never named: about the
// target, which is what could not be made.
TarnelError about_target(const std::exception& e, const std::string& made, const std::string& target) {
  std::string message = duckdb_error_message(e);
  for (size_t at = message.find(made); at != std::string::npos; at = message.find(made, at + target.size())) {
    message.replace(at, made.size(), target);
  }
  return TarnelError::from_object_store(std::move(message));
}

using Token = std::array<uint8_t, 16>;

Token new_token() {
  thread_local std::mt19937_64 random{std::random_device{}()};
  Token token;
  for (size_t at = 0; at < token.size(); at += 8) {
    const uint64_t bits = random();
    std::memcpy(token.data() + at, &bits, 8);
  }
  return token;
}

// The local file at `path` when it holds just `token`: the file DuckDB's
// handle wrote it into, whose device and inode the handle does not give.
std::optional<FileInode> holding(const std::string& path, const Token& token) {
  struct stat found {};
  const int fd = open_regular_file(path, O_RDONLY | O_NONBLOCK, found);
  if (fd < 0) return std::nullopt;
  std::array<uint8_t, sizeof(Token) + 1> bytes{};
  const ssize_t read = ::pread(fd, bytes.data(), bytes.size(), 0);
  ::close(fd);
  if (read != static_cast<ssize_t>(token.size()) || std::memcmp(bytes.data(), token.data(), token.size()) != 0) {
    return std::nullopt;
  }
  return FileInode::of(found);
}

// Which of DuckDB's file systems writes beside `target`, learnt by making a
// file there through them, exclusively: never over another's. One made by
// another than the local one is handed back, open. A local one is removed
// at once, while its name still gives it: it is known by a token written
// through DuckDB and read back through its local path, and registered as
// that file (an ending signal removes it the same way); one whose name
// another file took before it was known is gone already, and the other
// file stays. None for a local one.
TarnelResult<std::optional<MadeElsewhere>> make_beside(duckdb::FileSystem& fs, const std::string& target) {
  constexpr int kNames = 16;
  for (int attempt = 0; attempt < kNames; ++attempt) {
    std::string made = temporary_name_beside(target);
    const std::string local = local_path(made);
    TemporaryFileRegistration registration(local);
    std::shared_ptr<duckdb::FileHandle> handle;
    try {
      handle = fs.OpenFile(made, duckdb::FileFlags::FILE_FLAGS_WRITE | duckdb::FileFlags::FILE_FLAGS_FILE_CREATE |
                                     duckdb::FileFlags::FILE_FLAGS_EXCLUSIVE_CREATE |
                                     duckdb::FileFlags::FILE_FLAGS_NULL_IF_EXISTS);
    } catch (const std::exception& e) {
      registration.not_made();
      return about_target(e, made, target);
    }
    if (!handle) {
      registration.not_made();  // another's file under that name: another name
      continue;
    }
    if (handle->file_system.GetName() != kLocalFileSystem) {
      // Not a local file: no signal handler could remove it.
      registration.not_made();
      return std::optional<MadeElsewhere>(MadeElsewhere{std::move(made), std::move(handle)});
    }
    Token token = new_token();
    try {
      handle->Write(duckdb::QueryContext(), token.data(), token.size(), 0);
      handle->Close();
    } catch (const std::exception& e) {
      // Not known as ours, the empty file stays, for the clean-up of
      // leftovers once this process has ended.
      registration.not_made();
      return about_target(e, made, target);
    }
    const std::optional<FileInode> mine = holding(local, token);
    if (!mine) {
      registration.not_made();
      return std::nullopt;
    }
    registration.made(*mine);
    pause_at(PausePoint::ProbeMade, local.c_str());
    // The local file it is: below a COPY's target the file system never
    // removes through a link, and the COPY may write through one.
    remove_if_same_file(local, *mine);
    return std::nullopt;
  }
  return TarnelError::from_io(EEXIST, target);
}

}  // namespace

TarnelResult<RuntimeHandle> DuckDBObjectStore::runtime() const {
  if (!runtime_) return TarnelError::from_object_store("this store of one local file reads nothing else");
  return *runtime_;
}

TarnelResult<DuckDBObjectStore::Pinned> DuckDBObjectStore::open(const std::string& path) const {
  if (pinned_ && pinned_->path == path) return *pinned_;
  TN_ASSIGN_OR_RETURN(RuntimeHandle runtime, this->runtime());
  TN_ASSIGN_OR_RETURN(std::optional<DuckDBObject> opened, open_duckdb_object(fs_, runtime, path));
  if (!opened) return TarnelError::from_object_store(fmt::format("Object at location {} not found", path));
  return *opened->store->pinned_;
}

asio::awaitable<TarnelResult<ObjectMeta>> DuckDBObjectStore::head(std::string path) const {
  TN_CO_ASSIGN_OR_RETURN(Pinned object, open(path));
  co_return ObjectMeta{std::move(path), object.size};
}

asio::awaitable<TarnelResult<GetPayload>> DuckDBObjectStore::get_range(std::string path, uint64_t start,
                                                                       uint64_t end) const {
  if (start > end)
    co_return TarnelError::from_object_store(fmt::format("{}: invalid range {}..{}", path, start, end));
  TN_CO_ASSIGN_OR_RETURN(Pinned object, open(path));
  GetPayload payload;
  if (object.local) {
    TarnelResult<LocalFileRef> file = object.local->acquire();
    if (!file.ok()) co_return TarnelError::from_object_store(file.error().to_string());
    payload.file = std::move(file).value();
  } else {
    TN_CO_ASSIGN_OR_RETURN(RuntimeHandle runtime, this->runtime());
    // What the file has of the range: a range past its end comes back short.
    payload.stream = std::make_unique<HandleStream>(std::move(object.handle), std::move(runtime), start,
                                                    std::min(end, std::max(start, object.size)));
  }
  co_return payload;
}

asio::awaitable<TarnelResult<std::unique_ptr<MultipartUpload>>> DuckDBObjectStore::put_multipart(
    std::string path) const {
  TN_CO_ASSIGN_OR_RETURN(RuntimeHandle runtime, this->runtime());
  TN_CO_ASSIGN_OR_RETURN(std::optional<MadeElsewhere> elsewhere, make_beside(fs_, path));
  if (elsewhere) {
    auto state = std::make_shared<HandleUploadState>(fs_, std::move(elsewhere->handle), std::move(elsewhere->path),
                                                     std::move(path));
    co_return std::unique_ptr<MultipartUpload>(std::make_unique<HandleUpload>(std::move(state), runtime));
  }
  // Served by the local file system: parts are written by position.
  co_return start_local_upload(path, std::move(runtime));
}

TarnelResult<bool> DuckDBObjectStore::serves_locally(const std::string& path) const {
  TN_ASSIGN_OR_RETURN(std::optional<MadeElsewhere> elsewhere, make_beside(fs_, path));
  if (!elsewhere) return true;
  try {
    elsewhere->handle->Close();
    fs_.TryRemoveFile(elsewhere->path);
  } catch (const std::exception& e) {
    return store_error(e);
  }
  return false;
}

TarnelResult<std::optional<DuckDBObject>> open_duckdb_object(duckdb::FileSystem& fs, const RuntimeHandle& runtime,
                                                            const std::string& path) {
  // DuckDB's local file system would wait on a FIFO for good.
  TN_TRY(refuse_non_regular_path(path));
  try {
    std::shared_ptr<duckdb::FileHandle> handle =
        fs.OpenFile(path, duckdb::FileFlags::FILE_FLAGS_READ | duckdb::FileFlags::FILE_FLAGS_NULL_IF_NOT_EXISTS);
    if (!handle) return std::optional<DuckDBObject>();
    if (handle->file_system.GetName() == kLocalFileSystem) {
      handle->Close();
      TN_ASSIGN_OR_RETURN(PooledFileRef file, LocalFilePool::process().open(path));
      return std::optional<DuckDBObject>(pinned_local_object(fs, std::move(file)));
    }
    const int64_t length = handle->file_system.GetFileSize(*handle);
    if (length < 0) return TarnelError::from_object_store("the size of " + path + " is unknown");
    const auto size = static_cast<uint64_t>(length);
    const duckdb::timestamp_t modified = handle->file_system.GetLastModifiedTime(*handle);
    FileVersion version{size, duckdb::Timestamp::GetEpochNanoSeconds(modified)};
    auto store = std::make_shared<const DuckDBObjectStore>(fs, runtime,
                                                           DuckDBObjectStore::Pinned{path, nullptr, std::move(handle), size});
    return std::optional<DuckDBObject>(DuckDBObject{std::move(store), version});
  } catch (const std::exception& e) {
    return store_error(e);
  }
}

DuckDBObject pinned_local_object(duckdb::FileSystem& fs, PooledFileRef file) {
  const FileIdentity identity = file->identity();
  std::string path = file->path();
  auto store = std::make_shared<const DuckDBObjectStore>(
      fs, std::nullopt, DuckDBObjectStore::Pinned{std::move(path), std::move(file), nullptr, identity.size});
  return DuckDBObject{std::move(store), FileVersion::of(identity)};
}

}  // namespace tarnel::sql
