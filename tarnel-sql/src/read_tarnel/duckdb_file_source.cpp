#include "read_tarnel/duckdb_file_source.hpp"

#include <exception>

namespace tarnel::sql {
namespace {

// The name DuckDB's own local file system answers to.
constexpr const char* kLocalFileSystem = "LocalFileSystem";

TarnelResult<BufferHandle> read_range(duckdb::FileHandle& handle, const HostAllocator& allocator, uint64_t file_size,
                                      uint64_t offset, uint64_t length, Alignment alignment) {
  uint64_t end = 0;
  if (__builtin_add_overflow(offset, length, &end) || end > file_size) return failed_to_fill_whole_buffer();
  TN_ASSIGN_OR_RETURN(HostAllocation allocation, allocator.allocate(length, alignment));
  if (length > 0) {
    try {
      handle.Read(allocation.as_mut_bytes().data(), length, offset);
    } catch (const std::exception& e) {
      return TarnelError::io_message(duckdb::ErrorData(e).RawMessage());
    }
  }
  return BufferHandle(std::move(allocation).freeze());
}

}  // namespace

asio::awaitable<TarnelResult<uint64_t>> DuckDBFileReadAt::size() const { co_return size_; }

asio::awaitable<TarnelResult<BufferHandle>> DuckDBFileReadAt::read_at(uint64_t offset, uint64_t length,
                                                                      Alignment alignment) const {
  Task<TarnelResult<BufferHandle>> task =
      runtime_.spawn_blocking([handle = handle_, allocator = allocator_, size = size_, offset, length, alignment] {
        return read_range(*handle, *allocator, size, offset, length, alignment);
      });
  auto awaited = co_await task.join();
  co_return awaited;
}

asio::awaitable<TarnelResult<std::vector<BufferHandle>>> DuckDBFileReadAt::read_ranges(std::vector<ReadRange> ranges,
                                                                                     Alignment alignment) const {
  Task<TarnelResult<std::vector<BufferHandle>>> task = runtime_.spawn_blocking(
      [handle = handle_, allocator = allocator_, size = size_, ranges = std::move(ranges),
       alignment]() -> TarnelResult<std::vector<BufferHandle>> {
        std::vector<BufferHandle> out;
        out.reserve(ranges.size());
        for (const ReadRange& range : ranges) {
          TN_ASSIGN_OR_RETURN(BufferHandle bytes,
                              read_range(*handle, *allocator, size, range.offset, range.length, alignment));
          out.push_back(std::move(bytes));
        }
        return out;
      });
  auto awaited = co_await task.join();
  co_return awaited;
}

TarnelResult<std::optional<DuckDBFile>> open_duckdb_file(duckdb::ClientContext& context, const TarnelSession& session,
                                                         const std::string& path) {
  try {
    auto& fs = duckdb::FileSystem::GetFileSystem(context);
    std::shared_ptr<duckdb::FileHandle> handle =
        fs.OpenFile(path, duckdb::FileFlags::FILE_FLAGS_READ | duckdb::FileFlags::FILE_FLAGS_NULL_IF_NOT_EXISTS);
    if (!handle || handle->file_system.GetName() == kLocalFileSystem) return std::optional<DuckDBFile>();
    const int64_t length = handle->file_system.GetFileSize(*handle);
    if (length < 0) return TarnelError::io_message("the size of " + path + " is unknown");
    const auto size = static_cast<uint64_t>(length);
    const duckdb::timestamp_t modified = handle->file_system.GetLastModifiedTime(*handle);
    FileVersion version{size, duckdb::Timestamp::GetEpochNanoSeconds(modified)};
    auto source = std::make_shared<const DuckDBFileReadAt>(path, std::move(handle), size, runtime_handle(session),
                                                           session_allocator(session));
    return std::optional<DuckDBFile>(DuckDBFile{std::move(source), version});
  } catch (const std::exception& e) {
    return TarnelError::io_message(duckdb::ErrorData(e).RawMessage());
  }
}

}  // namespace tarnel::sql
