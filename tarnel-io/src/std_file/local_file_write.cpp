#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

#include "tarnel/io/claimed_file.hpp"
#include "tarnel/io/file_inode.hpp"
#include "tarnel/io/leftover_temporaries.hpp"
#include "tarnel/io/output_target.hpp"
#include "tarnel/io/regular_file.hpp"
#include "tarnel/io/replaced_file.hpp"
#include "tarnel/io/temporary_files.hpp"
#include "tarnel/io/std_file.hpp"
#include "out_of_descriptors.hpp"
#include "rename_without_replacing.hpp"
#include "written_file_lost.hpp"

namespace tarnel {

namespace {

// A descriptor of the temporary file, for one write or sync.
class Opened {
 public:
  Opened(int fd, bool owned) : fd_(fd), owned_(owned) {}
  Opened(Opened&& other) noexcept : fd_(other.fd_), owned_(std::exchange(other.owned_, false)) {}
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  Opened& operator=(Opened&&) = delete;
  ~Opened() {
    if (owned_) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  bool owned_;
};

}  // namespace

// The temporary file by its name and identity rather than a descriptor: a
// COPY … PARTITION_BY has thousands of files under way, most of them idle,
// and a descriptor each ran the process out of them under the usual limit
// of 1,024. Each write (and the sync) opens the file for as long as it runs,
// and refuses what the name names when it is no longer the file made.
//
// A file made without write permission for its owner (under a umask that
// takes it away) could not be opened again to write: it keeps the
// descriptor it was made with, as a file written in place does (a FIFO
// cannot be opened again as the same stream). Errors name the file the user
// named, not the temporary one they never saw.
struct LocalFileWrite::Impl {
  Impl(std::string path, std::string shown, const struct stat& made, int fd, bool keep)
      : path(std::move(path)), shown(std::move(shown)), file(FileInode::of(made)),
        kept_fd(keep || (made.st_mode & S_IWUSR) == 0 ? fd : -1), regular(S_ISREG(made.st_mode)) {
    if (kept_fd < 0) ::close(fd);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (kept_fd >= 0) ::close(kept_fd);
  }

  TarnelResult<Opened> open() const {
    if (kept_fd >= 0) return Opened(kept_fd, false);
    int fd = -1;
    // Only a regular file is opened: a FIFO or device renamed over the
    // temporary is never opened (a reader waiting on a FIFO would wake).
    struct stat now {};
    for (int waits = 0;;) {
      now = {};
      errno = 0;
      fd = open_regular_file(path, O_WRONLY | O_NONBLOCK, now);
      if (fd >= 0 || (now.st_mode != 0 && !S_ISREG(now.st_mode))) break;
      if (!io_detail::waited_for_descriptor(errno, waits)) break;
    }
    const bool other_kind = now.st_mode != 0 && !S_ISREG(now.st_mode);
    if (fd < 0 && (errno == ENOENT || other_kind)) return io_detail::written_file_lost(shown, path);
    if (fd < 0) return TarnelError::from_io(errno, shown);
    Opened opened(fd, true);
    if (FileInode::of(now) != file) return io_detail::written_file_lost(shown, path);
    return opened;
  }

  // Gives the file the bits and owner of the one it replaces, then syncs it
  // to the disk: `always`, or where that changed anything.
  TarnelResult<void> settle(const std::optional<ReplacedFile>& replaced, bool always) const {
    TN_ASSIGN_OR_RETURN(Opened file, open());
    bool changed = false;
    if (replaced) {
      TN_ASSIGN_OR_RETURN(changed, take_over(file.fd(), *replaced, shown));
    }
    if ((always || changed) && ::fsync(file.fd()) != 0) return TarnelError::from_io(errno, shown);
    return {};
  }

  std::string path;   // where the bytes go
  std::string shown;  // the file the user named
  FileInode file;     // what `path` must still give
  int kept_fd;
  // Anything else (a FIFO, a device) takes its bytes in order at its own
  // offset, is never synced, and is never removed.
  bool regular;
};

namespace {

// Writes every byte of `pieces`, one after the other, from `offset` on (or
// at the descriptor's own offset when `in_order`, for a file that has no
// positions); short writes and EINTR continue where they stopped.
TarnelResult<void> write_fully(int fd, uint64_t offset, const std::vector<ByteBuffer>& pieces, bool in_order,
                               const std::string& shown) {
  std::vector<iovec> iov;
  iov.reserve(pieces.size());
  for (const ByteBuffer& piece : pieces) {
    iov.push_back(iovec{const_cast<uint8_t*>(piece.data()), piece.len()});  // NOLINT: pwritev only reads
  }
  size_t next = 0;
  while (next < iov.size()) {
    const int count = static_cast<int>(std::min<size_t>(iov.size() - next, IOV_MAX));
    const ssize_t n = in_order ? ::writev(fd, iov.data() + next, count)
                               : ::pwritev(fd, iov.data() + next, count, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return TarnelError::from_io(errno, shown);
    }
    if (n == 0) return TarnelError::io_message("failed to write whole buffer");
    offset += static_cast<uint64_t>(n);
    for (auto left = static_cast<size_t>(n); left > 0;) {
      const size_t step = std::min(left, iov[next].iov_len);
      iov[next].iov_base = static_cast<uint8_t*>(iov[next].iov_base) + step;
      iov[next].iov_len -= step;
      left -= step;
      if (iov[next].iov_len == 0) ++next;
    }
    while (next < iov.size() && iov[next].iov_len == 0) ++next;
  }
  return {};
}

// Whether something is at `path` that the commit's rename would replace.
bool something_at(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The first writes start before a whole stage is gathered, each as large as
// everything written before it: the file fills from its first segments on,
// while the rest is still being made, rather than once a stage is full.
constexpr std::size_t kFirstWrite = 1u << 20;

std::size_t stage_limit(std::size_t stage_size, uint64_t written) {
  return static_cast<std::size_t>(std::min<uint64_t>(stage_size, std::max<uint64_t>(kFirstWrite, written)));
}

TarnelError writer_failed() {
  return TarnelError::io_message("the file writer failed earlier; nothing more can be written");
}

// A FIFO or a device, written as it is: opened without waiting (a FIFO that
// no process reads is refused, not waited on for good), then written
// blocking. A regular file written in place is cut to nothing first.
TarnelResult<int> open_in_place(const std::string& path, mode_t mode) {
  const int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (S_ISREG(mode) ? O_TRUNC : 0);
  int fd = -1;
  for (int waits = 0;;) {
    fd = ::open(path.c_str(), flags);
    if (fd >= 0 || !io_detail::waited_for_descriptor(errno, waits)) break;
  }
  if (fd < 0 && errno == ENXIO && S_ISFIFO(mode)) {
    return TarnelError::io_message(fmt::format("{}: is a FIFO that no process reads", path));
  }
  if (fd < 0) return TarnelError::from_io(errno, path);
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd);
    return TarnelError::from_io(error, path);
  }
  return fd;
}

// A path that ends in a slash names a folder, not a file to make.
TarnelResult<void> names_a_file(const std::string& path) {
  if (std::filesystem::path(path).filename().empty()) {
    return TarnelError::io_message(fmt::format("{}: not a file name", path));
  }
  return {};
}

}  // namespace

LocalFileWrite::LocalFileWrite(std::shared_ptr<Impl> impl, std::string target, std::string temp_path, bool replaces,
                               RuntimeHandle handle, std::size_t stage_size)
    : impl_(std::move(impl)),
      replaces_(replaces),
      target_(std::move(target)),
      temp_path_(std::move(temp_path)),
      handle_(std::move(handle)),
      stage_size_(std::max<std::size_t>(stage_size, 1)),
      stage_(ByteBufferMut::with_capacity(std::min(stage_size_, kSmallBuffer))) {}

TarnelResult<std::unique_ptr<LocalFileWrite>> LocalFileWrite::create(const std::string& path, RuntimeHandle handle,
                                                                     std::size_t stage_size) {
  TN_TRY(names_a_file(path));
  TN_ASSIGN_OR_RETURN(OutputTarget where, resolve_output_target(path));
  if (where.kind == OutputTarget::Kind::InPlace) {
    TN_ASSIGN_OR_RETURN(int fd, open_in_place(path, where.mode));
    return in_place(fd, path, path, std::move(handle), stage_size);
  }
  // What a killed writer of the name left beside it goes first.
  remove_leftovers_beside(where.path);
  TN_ASSIGN_OR_RETURN(AtTarget there, look_at_target(where.path, path));
  return beside(std::move(where.path), there, path, std::move(handle), stage_size);
}

TarnelResult<std::unique_ptr<LocalFileWrite>> LocalFileWrite::create_at(const std::string& path, RuntimeHandle handle,
                                                                        std::size_t stage_size) {
  TN_TRY(names_a_file(path));
  // No rename replaces a folder, nor a file the process may not write:
  // refused before anything is written.
  TN_ASSIGN_OR_RETURN(AtTarget there, look_at_target(path, path));
  if (S_ISDIR(there.type)) return not_a_regular_file(path, there.type);
  return beside(path, there, path, std::move(handle), stage_size);
}

TarnelResult<std::unique_ptr<LocalFileWrite>> LocalFileWrite::beside(std::string target, const AtTarget& there,
                                                                     const std::string& shown, RuntimeHandle handle,
                                                                     std::size_t stage_size) {
  TarnelResult<TemporaryFile> made = create_temporary_beside(target);
  if (!made.ok()) return target == shown ? std::move(made).take_error() : about_target(shown, made.error());
  TemporaryFile temp = std::move(made).value();
  auto impl = std::make_shared<Impl>(temp.path, shown, temp.made, temp.fd, /*keep=*/false);
  temp.fd = -1;  // the writer's: closed or kept
  auto write = std::unique_ptr<LocalFileWrite>(new LocalFileWrite(std::move(impl), std::move(target), temp.path,
                                                                   there.occupied(), std::move(handle), stage_size));
  write->registration_ = std::move(temp.registration);
  temp.release();  // the writer removes it unless it commits
  return write;
}

TarnelResult<std::unique_ptr<LocalFileWrite>> LocalFileWrite::into(const ClaimedFile& claimed, std::string shown,
                                                                   RuntimeHandle handle, std::size_t stage_size) {
  const int fd = ::fcntl(claimed.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return TarnelError::from_io(errno, shown);
  return in_place(fd, claimed.written_path(), std::move(shown), std::move(handle), stage_size);
}

TarnelResult<std::unique_ptr<LocalFileWrite>> LocalFileWrite::in_place(int fd, const std::string& path,
                                                                       std::string shown, RuntimeHandle handle,
                                                                       std::size_t stage_size) {
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    const int error = errno;
    ::close(fd);
    return TarnelError::from_io(error, shown);
  }
  auto impl = std::make_shared<Impl>(path, std::move(shown), opened, fd, /*keep=*/true);
  return std::unique_ptr<LocalFileWrite>(
      new LocalFileWrite(std::move(impl), path, {}, something_at(path), std::move(handle), stage_size));
}

LocalFileWrite::~LocalFileWrite() { abort(); }

TarnelResult<void> LocalFileWrite::check_usable() const {
  if (failed_) return writer_failed();
  if (finished_) return TarnelError::io_message("the file writer is already finished");
  return {};
}

void LocalFileWrite::seal_stage() {
  if (stage_.is_empty()) return;
  pieces_.push_back(std::exchange(stage_, ByteBufferMut::with_capacity(std::min(stage_size_, kSmallBuffer))).freeze());
}

asio::awaitable<TarnelResult<void>> LocalFileWrite::write_out() {
  seal_stage();
  if (pieces_.empty()) co_return TarnelResult<void>();
  const uint64_t offset = position_ - pieces_bytes_;
  // A file without positions takes one write after the other.
  if (!impl_->regular) {
    while (!writes_.empty()) TN_CO_TRY(co_await finish_oldest_write());
  }
  auto write = [impl = impl_, pieces = std::exchange(pieces_, {}), offset,
                sync = replaces_ && impl_->regular]() -> TarnelResult<void> {
    TN_ASSIGN_OR_RETURN(Opened file, impl->open());
    TN_TRY(write_fully(file.fd(), offset, pieces, !impl->regular, impl->shown));
    // Starts the write-back now (a hint: its failure changes nothing), so the
    // sync at commit has little left to wait for.
    if (sync) ::sync_file_range(file.fd(), static_cast<off_t>(offset), 0, SYNC_FILE_RANGE_WRITE);
    return TarnelResult<void>();
  };
  writes_.push_back(handle_.spawn_blocking(std::move(write)));
  pieces_bytes_ = 0;
  // The writes before the last few are waited for, so the bytes held stay bounded.
  while (writes_.size() > kWritesInFlight) TN_CO_TRY(co_await finish_oldest_write());
  co_return TarnelResult<void>();
}

asio::awaitable<TarnelResult<void>> LocalFileWrite::finish_oldest_write() {
  Task<TarnelResult<void>> oldest = std::move(writes_.front());
  writes_.pop_front();
  TarnelResult<void> written = co_await oldest.join();
  if (!written.ok()) failed_ = true;
  co_return written;
}

asio::awaitable<TarnelResult<ByteBuffer>> LocalFileWrite::write_all(ByteBuffer buffer) {
  TN_CO_TRY(check_usable());
  if (buffer.is_empty()) co_return buffer;
  position_ += buffer.len();
  pieces_bytes_ += buffer.len();
  // Small buffers are copied together; large ones are written from where they are.
  if (buffer.len() < kSmallBuffer) {
    stage_.extend_from_slice(buffer.as_slice());
    if (stage_.len() >= kSmallBuffer) seal_stage();
  } else {
    seal_stage();
    pieces_.push_back(buffer);
  }
  if (pieces_bytes_ >= stage_limit(stage_size_, position_ - pieces_bytes_) || pieces_.size() >= kPiecesPerWrite) {
    TN_CO_TRY(co_await write_out());
  }
  co_return buffer;
}

asio::awaitable<TarnelResult<void>> LocalFileWrite::flush() {
  TN_CO_TRY(check_usable());
  TN_CO_TRY(co_await write_out());
  while (!writes_.empty()) TN_CO_TRY(co_await finish_oldest_write());
  co_return TarnelResult<void>();
}

asio::awaitable<TarnelResult<void>> LocalFileWrite::commit() {
  TarnelResult<void> flushed = co_await flush();
  // A file that replaces another reaches the disk before the rename, so a
  // crash leaves the old file or the whole new one. A new name has nothing
  // to lose: a crash leaves at worst a file that fails to open, as after
  // `cp`, and the bytes reach the disk in the system's own time. A file
  // written in place is where it goes already, and is never renamed.
  const bool written_in_place = temp_path_.empty();
  const bool renamed_now = !written_in_place && !places_later_;
  // The file it replaces, looked at just before: the new one takes its bits.
  std::optional<ReplacedFile> replaced;
  if (flushed.ok() && renamed_now) {
    TarnelResult<std::optional<ReplacedFile>> found = look_before_rename();
    if (found.ok()) {
      replaced = *found;
    } else {
      flushed = std::move(found).take_error();
    }
  } else {
    replaced_ = !never_replaces_ && something_at(target_);
  }
  if (flushed.ok() && impl_->regular && (replaces_ || replaced_)) {
    Task<TarnelResult<void>> sync = handle_.spawn_blocking(
        [impl = impl_, replaced]() -> TarnelResult<void> { return impl->settle(replaced, /*always=*/true); });
    flushed = co_await sync.join();
    synced_ = flushed.ok();
  }
  if (flushed.ok() && renamed_now) flushed = put_in_place();
  if (!flushed.ok()) {
    failed_ = true;
    abort();
    co_return flushed;
  }
  if (places_later_ && !written_in_place) {
    committed_beside_ = true;
    co_return flushed;
  }
  finished_ = true;
  registration_ = TemporaryFileRegistration();
  co_return flushed;
}

TarnelResult<std::optional<ReplacedFile>> LocalFileWrite::look_before_rename() {
  replaced_ = false;
  if (never_replaces_) return std::nullopt;
  TN_ASSIGN_OR_RETURN(AtTarget there, look_at_target(target_, impl_->shown));
  replaced_ = there.occupied();
  return std::move(there.file);
}

TarnelResult<void> LocalFileWrite::put_in_place() {
  if (never_replaces_) return io_detail::rename_without_replacing(temp_path_, target_, impl_->file);
  if (::rename(temp_path_.c_str(), target_.c_str()) != 0) return TarnelError::from_io(errno, impl_->shown);
  return {};
}

TarnelResult<void> LocalFileWrite::place() {
  if (!std::exchange(committed_beside_, false)) return {};
  TarnelResult<void> placed = [&]() -> TarnelResult<void> {
    TN_ASSIGN_OR_RETURN(std::optional<ReplacedFile> replaced, look_before_rename());
    // What reaches the disk before the rename, as at a commit that renames.
    if (replaced_ && impl_->regular) TN_TRY(impl_->settle(replaced, /*always=*/!synced_));
    return put_in_place();
  }();
  if (!placed.ok()) {
    failed_ = true;
    abort();
    return placed;
  }
  finished_ = true;
  registration_ = TemporaryFileRegistration();
  return placed;
}

FileInode LocalFileWrite::file() const { return impl_->file; }

void LocalFileWrite::abort() {
  if (finished_) return;
  finished_ = true;
  // What another has renamed onto the temporary's name is theirs; a file
  // written in place is not the writer's to remove.
  if (!temp_path_.empty()) remove_if_same_file(temp_path_, impl_->file);
  registration_ = TemporaryFileRegistration();
}

}  // namespace tarnel
