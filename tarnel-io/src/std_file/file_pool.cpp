#include "tarnel/io/file_pool.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <new>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace tarnel {

FileIdentity FileIdentity::of(const struct stat& info) {
  return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino),
                      static_cast<uint64_t>(info.st_size),
                      static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

namespace {
constexpr std::string_view kChanged = ": the file changed while it was read (it was replaced, rewritten or cut short)";
}  // namespace

bool is_file_changed(const TarnelError& error) { return error.to_string().find(kChanged) != std::string::npos; }

TarnelError file_changed(std::string_view path, std::string_view detail) {
  return TarnelError::io_message(fmt::format("{}{}{}", path, kChanged, detail));
}

struct LocalFilePoolState {
  explicit LocalFilePoolState(size_t capacity) : capacity(capacity) {}

  // Makes `file` the most recently used; returns the descriptors to close,
  // to be dropped outside the lock. Called with the mutex held.
  std::vector<LocalFileRef> use(const PooledFile& file) {
    if (file.listed_) {
      lru.splice(lru.begin(), lru, file.place_);
      return {};
    }
    lru.push_front(&file);
    file.place_ = lru.begin();
    file.listed_ = true;
    return trim();
  }

  // Closes the least recently used descriptors that nobody holds while the
  // pool holds more than it may, never the most recent (its caller's);
  // returns them, to be dropped outside the lock. Called with the mutex held.
  std::vector<LocalFileRef> trim() {
    std::vector<LocalFileRef> closing;
    const size_t allowed = allowed_now();
    for (auto at = lru.end(); lru.size() > allowed && --at != lru.begin();) {
      const PooledFile& file = **at;
      if (file.holds_ > 0) continue;
      const auto after = std::next(at);
      closing.push_back(unlist(file));
      at = after;
    }
    return closing;
  }

  // The capacity, or a quarter of what the process may open when that is
  // less: the rest is left to everything else the process opens (the
  // engine, its spill files, pipes), so the pool does not run it out.
  size_t allowed_now() const {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return capacity;
    return std::clamp<size_t>(static_cast<size_t>(limit.rlim_cur / 4), 1, capacity);
  }

  // Called with the mutex held.
  LocalFileRef unlist(const PooledFile& file) {
    if (file.listed_) {
      lru.erase(file.place_);
      file.listed_ = false;
    }
    return std::move(file.file_);
  }

  // The descriptors no read holds, to be dropped outside the lock: a
  // process out of descriptors gets these back first.
  std::vector<LocalFileRef> idle() {
    const std::lock_guard lock(mutex);
    std::vector<LocalFileRef> closing;
    for (auto it = lru.begin(); it != lru.end();) {
      const PooledFile& file = **it++;
      // One owner: the pool. A read holds a copy while it runs.
      if (file.holds_ == 0 && file.file_.use_count() == 1) closing.push_back(unlist(file));
    }
    return closing;
  }

  // Opens `path` and the identity of what it opened. Out of descriptors, the
  // idle ones are closed and the open is tried again; while every one the
  // pool holds is in use by a read, it waits for a read to end (a bounded
  // while). Running out fails only when the pool holds none that could be
  // given back.
  TarnelResult<std::pair<LocalFileRef, FileIdentity>> open(const std::string& path) {
    TarnelResult<LocalFileRef> opened = TarnelError::io_message(path);
    for (int tries = 0;; ++tries) {
      int error = 0;
      opened = LocalFile::open_read(path, &error);
      if (error == 0) break;
      if ((error != EMFILE && error != ENFILE) || tries >= kMaxTries) return TarnelError::from_io(error, path);
      std::vector<LocalFileRef> closing = idle();
      const bool gave_back = !closing.empty();
      closing.clear();  // closed before the next try
      if (gave_back) continue;
      if (held() == 0) return TarnelError::from_io(error, path);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    TN_ASSIGN_OR_RETURN(LocalFileRef file, std::move(opened));
    struct stat info {};
    if (::fstat(file->fd(), &info) != 0) return TarnelError::from_io(errno, path);
    return std::pair{std::move(file), FileIdentity::of(info)};
  }

  // Descriptors the pool holds open.
  size_t held() {
    const std::lock_guard lock(mutex);
    return lru.size();
  }

  // Tries of an open out of descriptors: about two seconds of waiting for
  // reads to give one back.
  static constexpr int kMaxTries = 2000;

  const size_t capacity;
  std::mutex mutex;  // guards what follows, and the files' descriptors, places and holds
  std::list<const PooledFile*> lru;
  size_t holding = 0;  // files with a hold
};

PooledFile::~PooledFile() {
  if (!pool_) return;
  LocalFileRef closing;
  const std::lock_guard lock(pool_->mutex);
  closing = pool_->unlist(*this);
}

PooledFileRef PooledFile::pinned(LocalFileRef file) {
  struct stat info {};
  FileIdentity identity;
  if (::fstat(file->fd(), &info) == 0) identity = FileIdentity::of(info);
  auto pooled = std::shared_ptr<PooledFile>(new PooledFile(nullptr, file->path(), identity));
  pooled->file_ = std::move(file);
  return pooled;
}

TarnelResult<LocalFileRef> PooledFile::acquire() const { return acquire(false); }

TarnelResult<LocalFileRef> PooledFile::acquire(bool hold) const {
  if (!pool_) return file_;
  // Held before it is made the most recent, so that making room never closes it.
  const auto take = [&] {
    if (hold && holds_++ == 0) ++pool_->holding;
    return pool_->use(*this);
  };
  {
    const std::lock_guard lock(pool_->mutex);
    if (file_) {
      take();  // never more than the capacity: this one was listed
      return file_;
    }
  }
  TN_ASSIGN_OR_RETURN(auto opened, pool_->open(path_));
  auto& [file, identity] = opened;
  if (identity != identity_) return file_changed(path_);
  std::vector<LocalFileRef> closing;
  const std::lock_guard lock(pool_->mutex);
  if (!file_) file_ = std::move(file);
  closing = take();
  return file_;
}

TarnelResult<FileHold> FileHold::of(PooledFileRef file) {
  if (!file->pool_) return FileHold();
  TN_TRY(file->acquire(true));
  return FileHold(std::move(file));
}

FileHold& FileHold::operator=(FileHold&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::move(other.file_);
  }
  return *this;
}

void FileHold::release() noexcept {
  if (!file_) return;
  const std::shared_ptr<LocalFilePoolState>& pool = file_->pool_;
  std::vector<LocalFileRef> closing;
  {
    const std::lock_guard lock(pool->mutex);
    if (--file_->holds_ == 0) {
      --pool->holding;
      // The pool may have gone past its bound while every file was held;
      // without memory for that, the next open brings it back.
      try {
        closing = pool->trim();
      } catch (const std::bad_alloc&) {
      }
    }
  }
  file_.reset();
}

LocalFilePool::LocalFilePool(size_t capacity) : state_(std::make_shared<LocalFilePoolState>(std::max<size_t>(capacity, 1))) {}

LocalFilePool& LocalFilePool::process() {
  static LocalFilePool pool;
  return pool;
}

TarnelResult<PooledFileRef> LocalFilePool::open(const std::string& path) const {
  TN_ASSIGN_OR_RETURN(auto opened, state_->open(path));
  auto& [file, identity] = opened;
  auto pooled = std::shared_ptr<PooledFile>(new PooledFile(state_, path, identity));
  std::vector<LocalFileRef> closing;
  const std::lock_guard lock(state_->mutex);
  pooled->file_ = std::move(file);
  closing = state_->use(*pooled);
  return PooledFileRef(std::move(pooled));
}

size_t LocalFilePool::open_descriptors() const {
  const std::lock_guard lock(state_->mutex);
  return state_->lru.size();
}

bool LocalFilePool::has_room_to_hold() const {
  const std::lock_guard lock(state_->mutex);
  return state_->holding < std::max<size_t>(1, state_->allowed_now() / 2);
}

}  // namespace tarnel
