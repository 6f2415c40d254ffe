#include "persistent/output_file.hpp"

#include <duckdb.hpp>
#include <duckdb/main/database.hpp>

#include <exception>
#include <optional>
#include <vector>


#include <fmt/format.h>
#include <tarnel/io/std_file.hpp>
#include <tarnel/io/temporary_files.hpp>

namespace tarnel::sql {
namespace {

// The name DuckDB's own local file system answers to.
constexpr const char* kLocalFileSystem = "LocalFileSystem";

TarnelError duckdb_error(const std::exception& e) { return TarnelError::io_message(duckdb::ErrorData(e).RawMessage()); }

class LocalOutputFile final : public OutputFile {
 public:
  explicit LocalOutputFile(std::unique_ptr<LocalFileWrite> file) : file_(std::move(file)) {}
  TarnelWrite& target() override { return *file_; }
  asio::awaitable<TarnelResult<void>> commit() override {
    auto committed = co_await file_->commit();
    co_return committed;
  }

 private:
  std::unique_ptr<LocalFileWrite> file_;
};

// Bytes go out through the handle's sequential writes on the blocking pool,
// gathered into writes of at least `kWriteBytes` (a file system may count
// each request); one write is in flight at a time, so they stay in order.
class DuckDBOutputFile final : public OutputFile, public TarnelWrite {
 public:
  static constexpr size_t kWriteBytes = 8u << 20;

  DuckDBOutputFile(duckdb::FileSystem& fs, std::shared_ptr<duckdb::FileHandle> handle, std::string target,
                   std::string temp_path, TemporaryFileRegistration registration, RuntimeHandle runtime)
      : fs_(fs),
        handle_(std::move(handle)),
        target_(std::move(target)),
        temp_path_(std::move(temp_path)),
        registration_(std::move(registration)),
        runtime_(std::move(runtime)) {}

  ~DuckDBOutputFile() override {
    if (committed_) return;
    try {
      handle_->Close();
      fs_.TryRemoveFile(temp_path_);
    } catch (const std::exception&) {
      // Nothing more to do: the target was never touched.
    }
  }

  TarnelWrite& target() override { return *this; }

  asio::awaitable<TarnelResult<ByteBuffer>> write_all(ByteBuffer buffer) override {
    if (failed_) co_return TarnelError::io_message("the file writer failed earlier");
    pending_bytes_ += buffer.len();
    pending_.push_back(buffer);
    if (pending_bytes_ >= kWriteBytes) TN_CO_TRY(co_await write_out());
    co_return buffer;
  }

  asio::awaitable<TarnelResult<void>> flush() override {
    if (failed_) co_return TarnelError::io_message("the file writer failed earlier");
    auto awaited = co_await write_out();
    co_return awaited;
  }

  asio::awaitable<TarnelResult<void>> commit() override {
    TN_CO_TRY(co_await flush());
    Task<TarnelResult<void>> done = runtime_.spawn_blocking(
        [handle = handle_, &fs = fs_, temp = temp_path_, target = target_]() -> TarnelResult<void> {
          try {
            handle->Sync();
            handle->Close();
            fs.MoveFile(temp, target);
          } catch (const std::exception& e) {
            return duckdb_error(e);
          }
          return TarnelResult<void>();
        });
    TarnelResult<void> committed = co_await done.join();
    if (!committed.ok()) failed_ = true;
    committed_ = committed.ok();
    if (committed_) registration_ = TemporaryFileRegistration();
    co_return committed;
  }

 private:
  asio::awaitable<TarnelResult<void>> write_out() {
    if (pending_.empty()) co_return TarnelResult<void>();
    Task<TarnelResult<void>> written = runtime_.spawn_blocking(
        [handle = handle_, pieces = std::exchange(pending_, {})]() -> TarnelResult<void> {
          try {
            for (const ByteBuffer& piece : pieces) {
              auto* at = const_cast<uint8_t*>(piece.as_slice().data());  // DuckDB's signature; it only reads
              int64_t left = static_cast<int64_t>(piece.len());
              while (left > 0) {
                const int64_t wrote = handle->Write(at, static_cast<duckdb::idx_t>(left));
                if (wrote <= 0) return TarnelError::io_message("the file system wrote no bytes");
                at += wrote;
                left -= wrote;
              }
            }
          } catch (const std::exception& e) {
            return duckdb_error(e);
          }
          return TarnelResult<void>();
        });
    pending_bytes_ = 0;
    TarnelResult<void> result = co_await written.join();
    if (!result.ok()) failed_ = true;
    co_return result;
  }

  duckdb::FileSystem& fs_;  // the database's, which outlives every statement
  std::shared_ptr<duckdb::FileHandle> handle_;
  std::string target_;
  std::string temp_path_;
  TemporaryFileRegistration registration_;  // removed on an ending signal until committed
  RuntimeHandle runtime_;
  std::vector<ByteBuffer> pending_;
  size_t pending_bytes_ = 0;
  bool failed_ = false;
  bool committed_ = false;
};

}  // namespace

TarnelResult<std::unique_ptr<OutputFile>> open_output_file(duckdb::DatabaseInstance& db, const std::string& path,
                                                           const RuntimeHandle& runtime) {
  std::optional<std::string> local_path;
  try {
    duckdb::FileSystem& fs = db.GetFileSystem();
    std::string temp = temporary_name_beside(path);
    TemporaryFileRegistration registration(temp);
    std::shared_ptr<duckdb::FileHandle> handle = fs.OpenFile(
        temp, duckdb::FileFlags::FILE_FLAGS_WRITE | duckdb::FileFlags::FILE_FLAGS_FILE_CREATE_NEW);
    if (handle->file_system.GetName() != kLocalFileSystem) {
      return std::unique_ptr<OutputFile>(
          std::make_unique<DuckDBOutputFile>(fs, std::move(handle), path, std::move(temp), std::move(registration), runtime));
    }
    // Served by the local file system: the local writer takes over.
    handle->Close();
    fs.TryRemoveFile(temp);
  } catch (const std::exception& e) {
    return duckdb_error(e);
  }
  TN_ASSIGN_OR_RETURN(std::unique_ptr<LocalFileWrite> file, LocalFileWrite::create(path, runtime));
  return std::unique_ptr<OutputFile>(std::make_unique<LocalOutputFile>(std::move(file)));
}

}  // namespace tarnel::sql
