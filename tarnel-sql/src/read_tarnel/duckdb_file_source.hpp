#pragma once
// Files that DuckDB's file system serves and the local file system does
// not (a file system registered for a prefix, say), read through DuckDB's
// positional reads as a byte source of our own. Plain local files keep our
// local reader.

#include <duckdb.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tarnel/io/read_at.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>
#include <tarnel/session/session.hpp>

namespace tarnel::sql {

// A file's size and modification time, by which a cached footer is known
// to be the file's.
struct FileVersion {
  uint64_t size = 0;
  int64_t modified_ns = 0;
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// Every read is one positional read of DuckDB's file handle on the blocking
// pool; DuckDB's file systems make those safe from several threads at once,
// as DuckDB's own readers rely on. The ranges of one batch are read in one
// job of the pool, one after another: a hand-off there and back per range
// costs more than a read of a few hundred kilobytes.
class DuckDBFileReadAt final : public TarnelReadAt {
 public:
  static constexpr CoalesceWindow kWindow{1u << 20, 8u << 20};
  static constexpr std::size_t kConcurrency = 16;

  DuckDBFileReadAt(std::string path, std::shared_ptr<duckdb::FileHandle> handle, uint64_t size, RuntimeHandle runtime,
                   HostAllocatorRef allocator)
      : path_(std::move(path)),
        handle_(std::move(handle)),
        size_(size),
        runtime_(std::move(runtime)),
        allocator_(std::move(allocator)) {}

  std::string_view uri() const override { return path_; }
  std::optional<CoalesceWindow> coalesce_window() const override { return kWindow; }
  std::size_t concurrency() const override { return kConcurrency; }
  asio::awaitable<TarnelResult<uint64_t>> size() const override;
  asio::awaitable<TarnelResult<BufferHandle>> read_at(uint64_t offset, uint64_t length,
                                                      Alignment alignment) const override;
  asio::awaitable<TarnelResult<std::vector<BufferHandle>>> read_ranges(std::vector<ReadRange> ranges,
                                                                       Alignment alignment) const override;

 private:
  std::string path_;
  std::shared_ptr<duckdb::FileHandle> handle_;
  uint64_t size_;  // when opened: a file that changes is a new version
  RuntimeHandle runtime_;
  HostAllocatorRef allocator_;
};

struct DuckDBFile {
  std::shared_ptr<const DuckDBFileReadAt> source;
  FileVersion version;
};

// `path` opened through DuckDB's file system when a file system other than
// the local one serves it; none when the local one does (or nothing has
// it), for the local reader to open or to report why it cannot.
TarnelResult<std::optional<DuckDBFile>> open_duckdb_file(duckdb::ClientContext& context, const TarnelSession& session,
                                                         const std::string& path);

}  // namespace tarnel::sql
