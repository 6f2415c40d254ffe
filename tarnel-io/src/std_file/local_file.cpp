/*
 * Opens regular files and reads byte ranges of them into newly allocated buffers, either directly
 * through a LocalFile or asynchronously through LocalFileReadAt. An asynchronous call first
 * acquires the descriptor from its PooledFile, which may reopen the path, and keeps that reference
 * until the read ends. Ranges are then checked against the file's current length, memory is
 * allocated, and pread_exact fills it or fails. Reads carry their own offset, so calls sharing a
 * descriptor do not disturb each other.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "tarnel/io/std_file.hpp"
#include "tarnel/io/file_pool.hpp"
#include "tarnel/io/regular_file.hpp"

namespace tarnel {

// `open_errno` is written only when ::open itself fails. Later refusals, such as a file that is
// not regular, leave it as the caller set it; LocalFilePoolState::open relies on this, since a
// zero there ends its retries.
TarnelResult<LocalFileRef> LocalFile::open_read(const std::string& path, int* open_errno) {
  // Non-blocking, so that opening a FIFO returns at once; the mode check
  // below refuses it before anything reads.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int error = errno;
    if (open_errno == nullptr) return TarnelError::from_io(error, path);
    *open_errno = error;
    return TarnelError::io_message(path);
  }
  // From here the LocalFile owns the descriptor, so each early return below closes it.
  auto file = std::make_shared<const LocalFile>(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return TarnelError::from_io(errno, path);
  if (!S_ISREG(st.st_mode)) return not_a_regular_file(path, st.st_mode);
  // Only the one flag is cleared; the other status flags are written back as they were read.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return TarnelError::from_io(errno, path);
  return file;
}

LocalFile::~LocalFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Asks the descriptor on each call, so a file that has grown or been cut since it was opened gives
// its present length.
TarnelResult<uint64_t> LocalFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return TarnelError::from_io(errno, path_);
  return static_cast<uint64_t>(st.st_size);
}

// All or nothing for the caller: after an error, `bytes` may already be partly overwritten.
TarnelResult<void> LocalFile::pread_exact(uint64_t offset, std::span<uint8_t> bytes) const {
  uint64_t end = 0;
  // The sum can wrap: an offset of 2^64 - 1 with 2 bytes would give 1 and look valid. The second
  // test keeps the cast to the signed off_t below from turning negative.
  if (__builtin_add_overflow(offset, bytes.size(), &end) ||
      end > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
    return failed_to_fill_whole_buffer();
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // Linux reads at most about 2 GiB a call.
    const std::size_t want = std::min<std::size_t>(bytes.size() - filled, std::size_t{1} << 30);
    // May return fewer bytes than asked, so the loop resumes after those already filled: 2.5 GiB
    // takes at least three calls, of 1, 1 and 0.5 GiB.
    const ssize_t n = ::pread(fd_, bytes.data() + filled, want, static_cast<off_t>(offset + filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      return TarnelError::from_io(errno, path_);
    }
    // The file ended early, which can still happen after a length check if it was cut in between.
    if (n == 0) return failed_to_fill_whole_buffer();
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

namespace {

// A range past the end fails before any memory is taken for it: lengths
// may come from a corrupt file.
TarnelResult<void> check_within(uint64_t file_size, uint64_t offset, uint64_t length) {
  uint64_t end = 0;
  // In a file of 100 bytes, offset 90 with length 10 ends at 100 and passes; length 11 fails.
  if (__builtin_add_overflow(offset, length, &end) || end > file_size) return failed_to_fill_whole_buffer();
  return {};
}

// A range already checked against the file's length, into fresh memory.
TarnelResult<BufferHandle> read_checked(const LocalFile& file, const HostAllocator& allocator, uint64_t offset,
                                        uint64_t length, Alignment alignment) {
  TN_ASSIGN_OR_RETURN(HostAllocation allocation, allocator.allocate(length, alignment));
  if (length > 0) TN_TRY(file.pread_exact(offset, allocation.as_mut_bytes()));
  return BufferHandle(std::move(allocation).freeze());
}

}  // namespace

TarnelResult<BufferHandle> read_file_range(const LocalFile& file, const HostAllocator& allocator, uint64_t offset,
                                           uint64_t length, Alignment alignment) {
  // With this bound an empty range passes at any offset, without an fstat.
  uint64_t size = std::numeric_limits<uint64_t>::max();  // an empty range: only its end is checked
  if (length > 0) {
    TN_ASSIGN_OR_RETURN(uint64_t file_size, file.size());
    size = file_size;
  }
  TN_TRY(check_within(size, offset, length));
  return read_checked(file, allocator, offset, length, alignment);
}

TarnelResult<std::vector<BufferHandle>> read_file_ranges(const LocalFile& file, const HostAllocator& allocator,
                                                         std::span<const ReadRange> ranges, Alignment alignment) {
  TN_ASSIGN_OR_RETURN(uint64_t size, file.size());
  // Every range is checked before the first is read, so one bad range fails the call before any
  // buffer is allocated. Empty ranges are held to the real length here.
  for (const ReadRange& r : ranges) TN_TRY(check_within(size, r.offset, r.length));
  std::vector<BufferHandle> out;
  out.reserve(ranges.size());
  for (const ReadRange& r : ranges) {
    TN_ASSIGN_OR_RETURN(BufferHandle bytes, read_checked(file, allocator, r.offset, r.length, alignment));
    out.push_back(std::move(bytes));
  }
  return out;
}

// A pinned file belongs to no pool: acquire keeps returning this same descriptor, and the path is
// never reopened.
LocalFileReadAt::LocalFileReadAt(std::string uri, LocalFileRef file, RuntimeHandle handle, HostAllocatorRef allocator)
    : LocalFileReadAt(std::move(uri), PooledFile::pinned(std::move(file)), std::move(handle), std::move(allocator)) {}

TarnelResult<std::shared_ptr<LocalFileReadAt>> LocalFileReadAt::open(const std::string& path,
                                                                     const TarnelSession& session) {
  // The pool records the file's identity now; a later reopen that finds another identity fails
  // instead of mixing bytes of two files.
  TN_ASSIGN_OR_RETURN(PooledFileRef file, LocalFilePool::process().open(path));
  return std::make_shared<LocalFileReadAt>(path, std::move(file), runtime_handle(session), session_allocator(session));
}

namespace {

asio::awaitable<TarnelResult<uint64_t>> file_size(PooledFileRef pooled) {
  TN_CO_ASSIGN_OR_RETURN(LocalFileRef file, pooled->acquire());
  co_return file->size();
}

// Owns copies of everything it needs: the source may be dropped meanwhile.
asio::awaitable<TarnelResult<BufferHandle>> read_range(PooledFileRef pooled, HostAllocatorRef allocator,
                                                       RuntimeHandle handle, uint64_t offset, uint64_t length,
                                                       Alignment alignment) {
  // Acquiring happens inside the blocking task too, because an open that is out of descriptors may
  // sleep between tries.
  Task<TarnelResult<BufferHandle>> task = handle.spawn_blocking([pooled, allocator, offset, length, alignment]() -> TarnelResult<BufferHandle> {
    TN_ASSIGN_OR_RETURN(LocalFileRef file, pooled->acquire());
    return read_file_range(*file, *allocator, offset, length, alignment);
  });
  auto awaited = co_await task.join();
  co_return awaited;
}


// `ranges` is taken by value because read_file_ranges only gets a span, which must stay valid
// while the coroutine runs.
asio::awaitable<TarnelResult<std::vector<BufferHandle>>> read_many(PooledFileRef pooled, HostAllocatorRef allocator,
                                                                    std::vector<ReadRange> ranges,
                                                                    Alignment alignment) {
  TN_CO_ASSIGN_OR_RETURN(LocalFileRef file, pooled->acquire());
  co_return read_file_ranges(*file, *allocator, ranges, alignment);
}

}  // namespace

// Neither this nor the two methods below is a coroutine: the members are copied into the helper's
// frame at the call, so the awaitable never refers to `this`.
asio::awaitable<TarnelResult<uint64_t>> LocalFileReadAt::size() const { return file_size(file_); }

asio::awaitable<TarnelResult<BufferHandle>> LocalFileReadAt::read_at(uint64_t offset, uint64_t length,
                                                                     Alignment alignment) const {
  return read_range(file_, allocator_, handle_, offset, length, alignment);
}

asio::awaitable<TarnelResult<std::vector<BufferHandle>>> LocalFileReadAt::read_ranges(std::vector<ReadRange> ranges,
                                                                                     Alignment alignment) const {
  return read_many(file_, allocator_, std::move(ranges), alignment);
}

}  // namespace tarnel
