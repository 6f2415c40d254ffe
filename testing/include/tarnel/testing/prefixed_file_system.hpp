/*
 * Forwards file operations to a DuckDB local file system after cutting the prefix off each path,
 * and puts the prefix back on paths that Glob finds. OpenFile wraps the local handle in a Handle
 * of its own, which the later reads, writes, syncs and size queries unwrap again. Subclasses hook
 * in just before the local read or write.
 */
#pragma once
// A DuckDB file system other than the local one, for tests and benchmarks of
// reading and writing through the file systems registered in DuckDB: it
// serves "<prefix><local path>" from the local file, and a subclass may watch
// or fail each positional read and each write.

#include <duckdb.hpp>
#include <duckdb/common/local_file_system.hpp>

#include <cstdint>
#include <string>
#include <utility>

namespace tarnel::testing {

class PrefixedLocalFileSystem : public duckdb::FileSystem {
 public:
  PrefixedLocalFileSystem(std::string prefix, std::string name) : prefix_(std::move(prefix)), name_(std::move(name)) {}

  duckdb::unique_ptr<duckdb::FileHandle> OpenFile(const std::string& path, duckdb::FileOpenFlags flags,
                                                  duckdb::optional_ptr<duckdb::FileOpener> opener) override {
    // When the flags ask for null on a missing file, this answers before a local open, so no
    // Handle is ever built around a null inner one.
    if (flags.ReturnNullIfNotExists() && !local_.FileExists(local_path(path))) return nullptr;
    auto inner = local_.OpenFile(local_path(path), flags, opener);
    // The wrapper names this file system and the prefixed path, so calls made through the handle
    // come back here and reach the hooks.
    return duckdb::make_uniq<Handle>(*this, path, flags, std::move(inner));
  }
  void Read(duckdb::FileHandle& handle, void* buffer, int64_t nr_bytes, duckdb::idx_t location) override {
    // Runs first, so a hook that throws leaves the buffer untouched.
    before_read(nr_bytes);
    // The cast relies on the handle having come from OpenFile of this class.
    local_.Read(*handle.Cast<Handle>().inner, buffer, nr_bytes, location);
  }
  int64_t Write(duckdb::FileHandle& handle, void* buffer, int64_t nr_bytes) override {
    before_write(nr_bytes);
    return local_.Write(*handle.Cast<Handle>().inner, buffer, nr_bytes);
  }
  void FileSync(duckdb::FileHandle& handle) override { local_.FileSync(*handle.Cast<Handle>().inner); }
  void MoveFile(const std::string& source, const std::string& target,
                duckdb::optional_ptr<duckdb::FileOpener> opener) override {
    local_.MoveFile(local_path(source), local_path(target), opener);
  }
  void RemoveFile(const std::string& path, duckdb::optional_ptr<duckdb::FileOpener> opener) override {
    local_.RemoveFile(local_path(path), opener);
  }
  bool TryRemoveFile(const std::string& path, duckdb::optional_ptr<duckdb::FileOpener> opener) override {
    return local_.TryRemoveFile(local_path(path), opener);
  }
  bool DirectoryExists(const std::string& path, duckdb::optional_ptr<duckdb::FileOpener> opener) override {
    return local_.DirectoryExists(local_path(path), opener);
  }
  int64_t GetFileSize(duckdb::FileHandle& handle) override { return local_.GetFileSize(*handle.Cast<Handle>().inner); }
  duckdb::timestamp_t GetLastModifiedTime(duckdb::FileHandle& handle) override {
    return local_.GetLastModifiedTime(*handle.Cast<Handle>().inner);
  }
  bool FileExists(const std::string& path, duckdb::optional_ptr<duckdb::FileOpener>) override {
    return local_.FileExists(local_path(path));
  }
  duckdb::vector<duckdb::OpenFileInfo> Glob(const std::string& pattern, duckdb::FileOpener* opener) override {
    duckdb::vector<duckdb::OpenFileInfo> files = local_.Glob(local_path(pattern), opener);
    // Without the prefix, CanHandleFile would refuse the found paths, and opening them would
    // bypass the hooks.
    for (duckdb::OpenFileInfo& file : files) file.path = prefix_ + file.path;
    return files;
  }
  bool CanHandleFile(const std::string& path) override { return path.starts_with(prefix_); }
  std::string GetName() const override { return name_; }

 protected:
  // Called before each positional read and each write; may throw DuckDB's
  // IOException to fail it.
  virtual void before_read(int64_t /*bytes*/) {}
  virtual void before_write(int64_t /*bytes*/) {}

 private:
  struct Handle final : duckdb::FileHandle {
    Handle(duckdb::FileSystem& fs, const std::string& path, duckdb::FileOpenFlags flags,
           duckdb::unique_ptr<duckdb::FileHandle> inner)
        : duckdb::FileHandle(fs, path, flags), inner(std::move(inner)) {}
    void Close() override { inner->Close(); }
    // Owns the open local file; the wrapper itself holds no descriptor.
    duckdb::unique_ptr<duckdb::FileHandle> inner;
  };

  std::string local_path(const std::string& path) const { return path.substr(prefix_.size()); }

  std::string prefix_;
  std::string name_;
  duckdb::LocalFileSystem local_;
};

}  // namespace tarnel::testing
