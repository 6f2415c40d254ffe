#pragma once
// The object store of the SQL integration: DuckDB's file system, through
// which every file a query reads or `COPY … TO` writes is reached.
//
// - Reads: `open_duckdb_object(fs, path)` opens one object and pins it; the
//   store it returns answers heads and ranged reads of that object from what
//   was opened, so a file renamed over afterwards is not seen and its size
//   and bytes agree. A local file is read by position from a descriptor of
//   the process's pool (reopened on demand, and only while it is the same
//   version); any other file system's file as a stream of chunks read from
//   DuckDB's handle.
// - Writes: `put_multipart` writes the object under a temporary name beside
//   it and renames it into place on completion. A local file's parts are
//   written by position; another file system's, through DuckDB's sequential
//   writes in the order they were handed over.
// - Every file `read_tarnel` reads is read through this store (by
//   `ObjectStoreReadAt`); only `COPY … TO` a local file keeps the local writer
//   (see the output file).

#include <duckdb.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <tarnel/io/file_pool.hpp>
#include <tarnel/io/object_store.hpp>
#include <tarnel/io/runtime.hpp>

namespace tarnel::sql {

// A file's version, by which a cached footer is known to be the file's: its
// size and modification time, and for a local file its device and inode.
struct FileVersion {
  uint64_t size = 0;
  int64_t modified_ns = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  static FileVersion of(const FileIdentity& identity) {
    return FileVersion{identity.size, identity.modified_ns, identity.device, identity.inode};
  }
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

class DuckDBObjectStore final : public ObjectStore {
 public:
  // What one opened object is read from.
  struct Pinned {
    std::string path;
    PooledFileRef local;                          // a local file, or
    std::shared_ptr<duckdb::FileHandle> handle;   // another file system's
    uint64_t size = 0;
  };

  // `runtime` runs the blocking reads and writes of DuckDB's handles; a
  // store of one pinned local file needs none.
  DuckDBObjectStore(duckdb::FileSystem& fs, std::optional<RuntimeHandle> runtime,
                    std::optional<Pinned> pinned = std::nullopt)
      : fs_(fs), runtime_(std::move(runtime)), pinned_(std::move(pinned)) {}

  std::string_view name() const override { return "DuckDBFileSystem"; }
  // A pinned local file is read by position from the descriptor pool.
  bool serves_local_files() const override { return pinned_ && pinned_->local; }
  asio::awaitable<TarnelResult<ObjectMeta>> head(std::string path) const override;
  asio::awaitable<TarnelResult<GetPayload>> get_range(std::string path, uint64_t start, uint64_t end) const override;
  asio::awaitable<TarnelResult<std::unique_ptr<MultipartUpload>>> put_multipart(std::string path) const override;

  // Whether DuckDB's local file system is the one that would write `path`.
  TarnelResult<bool> serves_locally(const std::string& path) const;

 private:
  TarnelResult<Pinned> open(const std::string& path) const;
  TarnelResult<RuntimeHandle> runtime() const;

  duckdb::FileSystem& fs_;  // the database's, which outlives its statements
  std::optional<RuntimeHandle> runtime_;
  std::optional<Pinned> pinned_;
};

struct DuckDBObject {
  std::shared_ptr<const DuckDBObjectStore> store;
  FileVersion version;
};

// `path` opened and pinned in a store of its own: a local file in the
// process's pool, any other through DuckDB's file system. None when no file
// system has it, for the opener to report why.
TarnelResult<std::optional<DuckDBObject>> open_duckdb_object(duckdb::FileSystem& fs, const RuntimeHandle& runtime,
                                                            const std::string& path);

// A local file already opened in the pool, pinned in a store of its own.
DuckDBObject pinned_local_object(duckdb::FileSystem& fs, PooledFileRef file);

}  // namespace tarnel::sql
