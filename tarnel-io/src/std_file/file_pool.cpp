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

  // Makes `file` the most recently used, unless it is held (a held file is
  // in no order: it is never closed); returns the descriptors to close, to
  // be dropped outside the lock. Called with the mutex held.
  std::vector<LocalFileRef> use(const PooledFile& file) {
    if (file.holds_ > 0) return {};
    if (file.listed_) {
      lru.splice(lru.begin(), lru, file.place_);
      return {};
    }
    lru.push_front(&file);
    file.place_ = lru.begin();
    file.listed_ = true;
    return trim(1);
  }

  // `file`, whose descriptor is open, held once more. Called with the mutex held.
  void hold(const PooledFile& file) {
    if (file.holds_++ > 0) return;
    ++holding;
    if (file.listed_) {
      lru.erase(file.place_);
      file.listed_ = false;
    }
  }

  // Closes the least recently used descriptors that nobody holds while the
  // pool holds more than it may, but the `keep` most recent (its caller's):
  // with every other one held, the pool goes past its bound until a hold
  // ends. Returns them, to be dropped outside the lock. Called with the
  // mutex held.
  std::vector<LocalFileRef> trim(size_t keep) {
    std::vector<LocalFileRef> closing;
    for (const size_t allowed = allowed_now(); lru.size() + holding > allowed && lru.size() > keep;) {
      closing.push_back(unlist(*lru.back()));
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
      if (file.file_.use_count() == 1) closing.push_back(unlist(file));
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
    return open_now();
  }
  // Called with the mutex held.
  size_t open_now() const { return lru.size() + holding; }

  // Tries of an open out of descriptors: about two seconds of waiting for
  // reads to give one back.
  static constexpr int kMaxTries = 2000;

  const size_t capacity;
  std::mutex mutex;  // guards what follows, and the files' descriptors, places and holds
  std::list<const PooledFile*> lru;  // the open files nobody holds, the most recently used first
  size_t holding = 0;                 // the open files held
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
  {
    const std::lock_guard lock(pool_->mutex);
    if (file_) {
      if (hold) pool_->hold(*this);
      pool_->use(*this);  // never more than the capacity: this one was open
      return file_;
    }
  }
  TN_ASSIGN_OR_RETURN(auto opened, pool_->open(path_));
  auto& [file, identity] = opened;
  if (identity != identity_) return file_changed(path_);
  std::vector<LocalFileRef> closing;
  const std::lock_guard lock(pool_->mutex);
  if (!file_) file_ = std::move(file);
  if (hold) {
    pool_->hold(*this);
    closing = pool_->trim(0);
  } else {
    closing = pool_->use(*this);
  }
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
  LocalFileRef unlisted;
  {
    const std::lock_guard lock(pool->mutex);
    if (--file_->holds_ == 0) {
      --pool->holding;
      // The most recently used of those nobody holds; the pool may have
      // gone past its bound while every file was held. Without memory for
      // that, the file is closed, to be opened again when it is read.
      try {
        closing = pool->use(*file_);
      } catch (const std::bad_alloc&) {
        unlisted = pool->unlist(*file_);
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
  return state_->open_now();
}

size_t LocalFilePool::hold_share() const { return std::max<size_t>(1, state_->allowed_now() / 2); }

}  // namespace tarnel
