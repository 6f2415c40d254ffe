#pragma once
// A bound on the descriptors that open files hold.
//
// - `FileIdentity`: what tells one version of a file from another (device,
//   inode, size, modification time), taken from an open descriptor. A file
//   renamed over, rewritten or cut short is another version.
// - `LocalFilePool::open(path)` opens `path` and returns its `PooledFile`:
//   that version of the file, whatever the path names later. The pool keeps
//   at most `capacity` descriptors open, and at most a quarter of the
//   process's limit on descriptors (the least recently used close first); `PooledFile::acquire` reopens a closed one by its path and fails
//   when the path no longer names the same version, so every read of a
//   pooled file reads the bytes its size was taken from. A descriptor in use
//   by a read closes after it. When the process runs out of descriptors the
//   pool closes its idle ones and tries again, and while every one it holds
//   is in use by a read it waits (a bounded while) for a read to give one
//   back; running out is an error only when the pool holds none, and never a
//   file left unread.
// - `FileHold::of(file)` keeps a pooled file's descriptor open for as long as
//   the hold lives: the pool closes the others first, so a reader that holds
//   a file from its first read to its last reads one version of it, however
//   many other files are opened meanwhile. Each holder keeps a bounded
//   number (`LocalFilePool::hold_share`); held files count towards the
//   pool's descriptors, and the pool goes past its bound only when all are
//   held.
// - `LocalFilePool::process()`: the pool every local reader of the process
//   shares (256 descriptors), since the limit is the process's.

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <sys/stat.h>

#include <tarnel/error/error.hpp>

#include "tarnel/io/std_file.hpp"

namespace tarnel {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  static FileIdentity of(const struct stat& info);
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

class LocalFilePool;
struct LocalFilePoolState;

class PooledFile {
 public:
  ~PooledFile();
  PooledFile(const PooledFile&) = delete;
  PooledFile& operator=(const PooledFile&) = delete;

  const std::string& path() const { return path_; }
  const FileIdentity& identity() const { return identity_; }
  // The file's descriptor, reopened when the pool had closed it.
  TarnelResult<LocalFileRef> acquire() const;

  // A file kept open for as long as this lives, outside any pool.
  static std::shared_ptr<const PooledFile> pinned(LocalFileRef file);

 private:
  friend class LocalFilePool;
  friend class FileHold;
  friend struct LocalFilePoolState;
  // `acquire`, holding the descriptor open when `hold`.
  TarnelResult<LocalFileRef> acquire(bool hold) const;

  PooledFile(std::shared_ptr<LocalFilePoolState> pool, std::string path, FileIdentity identity)
      : pool_(std::move(pool)), path_(std::move(path)), identity_(identity) {}

  std::shared_ptr<LocalFilePoolState> pool_;  // none: pinned
  std::string path_;
  FileIdentity identity_;
  // Guarded by the pool's mutex.
  mutable LocalFileRef file_;
  mutable std::list<const PooledFile*>::iterator place_;
  mutable bool listed_ = false;
  mutable size_t holds_ = 0;  // of the FileHolds that keep it open
};

using PooledFileRef = std::shared_ptr<const PooledFile>;

class FileHold {
 public:
  FileHold() = default;  // holds nothing
  // Holds `file` open: reopened when the pool had closed it, failing as
  // `acquire` does when its path names another version by then. A pinned
  // file is always open; its hold holds nothing.
  static TarnelResult<FileHold> of(PooledFileRef file);
  FileHold(FileHold&& other) noexcept = default;
  FileHold& operator=(FileHold&& other) noexcept;
  FileHold(const FileHold&) = delete;
  FileHold& operator=(const FileHold&) = delete;
  ~FileHold() { release(); }

  bool holds() const { return file_ != nullptr; }

 private:
  explicit FileHold(PooledFileRef file) : file_(std::move(file)) {}
  void release() noexcept;

  PooledFileRef file_;
};

// Whether `error` is (or wraps) a pooled file's failure to reopen the
// version it was opened as: the file changed while it was read.
bool is_file_changed(const TarnelError& error);
// That failure for the file at `path`, with `detail` when given (", and …").
TarnelError file_changed(std::string_view path, std::string_view detail = {});

class LocalFilePool {
 public:
  static constexpr size_t kDefaultCapacity = 256;

  explicit LocalFilePool(size_t capacity = kDefaultCapacity);
  static LocalFilePool& process();

  TarnelResult<PooledFileRef> open(const std::string& path) const;
  // Descriptors the pool holds open now.
  size_t open_descriptors() const;
  // How many files one reader holds (FileHold) at most: half the pool, so
  // that two readers at once (a scan, and one that waits for it to end) fit.
  size_t hold_share() const;

 private:
  std::shared_ptr<LocalFilePoolState> state_;
};

}  // namespace tarnel
