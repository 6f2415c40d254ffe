#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "tarnel/io/std_file.hpp"

namespace tarnel {

// The whole file, mapped read-only once: a mapping and its removal per range
// cost a write lock of the process's address space each, and every removal
// flushes the other processors' TLBs, which for a scan of many ranges on many
// threads costs more than the reads themselves.
class LocalFile::Mapping final : public BytesOwner {
 public:
  Mapping(const uint8_t* start, size_t len, bool cache_visible) noexcept
      : start_(start), len_(len), cache_visible_(cache_visible) {}
  ~Mapping() override { ::munmap(const_cast<uint8_t*>(start_), len_); }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;

  const uint8_t* data() const { return start_; }
  size_t len() const { return len_; }
  // Whether `mincore` tells which of its pages are in the page cache.
  bool cache_visible() const { return cache_visible_; }

 private:
  const uint8_t* start_;
  size_t len_;
  bool cache_visible_;
};

namespace {

TarnelError not_a_regular_file(const std::string& path, mode_t mode) {
  const char* what = S_ISDIR(mode)    ? "a directory"
                     : S_ISFIFO(mode) ? "a FIFO"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                                      : "not a regular file";
  return TarnelError::io_message(fmt::format("{}: is {}, not a regular file", path, what));
}

}  // namespace

TarnelResult<LocalFileRef> LocalFile::open_read(const std::string& path) {
  // Non-blocking, so that opening a FIFO returns at once; the mode check
  // below refuses it before anything reads.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return TarnelError::from_io(errno, path);
  auto file = std::make_shared<const LocalFile>(fd, path);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return TarnelError::from_io(errno, path);
  if (!S_ISREG(st.st_mode)) return not_a_regular_file(path, st.st_mode);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return TarnelError::from_io(errno, path);
  return file;
}

LocalFile::~LocalFile() {
  if (const Mapping* mapping = mapping_.load(std::memory_order_acquire)) mapping->release();
  if (fd_ >= 0) ::close(fd_);
}

TarnelResult<uint64_t> LocalFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return TarnelError::from_io(errno, path_);
  return static_cast<uint64_t>(st.st_size);
}

namespace {

// Positional reads of `bytes` from `offset`, retried on EINTR and continued
// after short reads. With RWF_NOWAIT among `flags`: false, with `bytes`
// partly filled, where a page would have to wait for the disk.
TarnelResult<bool> pread_all(int fd, const std::string& path, uint64_t offset, std::span<uint8_t> bytes,
                             int flags) {
  uint64_t end = 0;
  if (__builtin_add_overflow(offset, bytes.size(), &end) ||
      end > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
    return failed_to_fill_whole_buffer();
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const std::size_t want = std::min<std::size_t>(bytes.size() - filled, std::size_t{1} << 30);
    iovec part{bytes.data() + filled, want};
    const ssize_t n = ::preadv2(fd, &part, 1, static_cast<off_t>(offset + filled), flags);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Pages to wait for, or a file system that cannot say without waiting.
      if ((flags & RWF_NOWAIT) != 0 &&
          (errno == EAGAIN || errno == EWOULDBLOCK || errno == EOPNOTSUPP || errno == EINVAL))
        return false;
      return TarnelError::from_io(errno, path);
    }
    if (n == 0) return failed_to_fill_whole_buffer();
    filled += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

TarnelResult<void> LocalFile::pread_exact(uint64_t offset, std::span<uint8_t> bytes) const {
  TN_TRY(pread_all(fd_, path_, offset, bytes, 0));
  return {};
}

TarnelResult<bool> LocalFile::pread_cached(uint64_t offset, std::span<uint8_t> bytes) const {
  return pread_all(fd_, path_, offset, bytes, RWF_NOWAIT);
}

namespace {

// A range past the end fails before any memory is taken for it: lengths
// may come from a corrupt file.
TarnelResult<void> check_within(uint64_t file_size, uint64_t offset, uint64_t length) {
  uint64_t end = 0;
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
  uint64_t size = std::numeric_limits<uint64_t>::max();  // an empty range: only its end is checked
  if (length > 0) {
    TN_ASSIGN_OR_RETURN(uint64_t file_size, file.size());
    size = file_size;
  }
  TN_TRY(check_within(size, offset, length));
  return read_checked(file, allocator, offset, length, alignment);
}

const LocalFile::Mapping* LocalFile::mapping(uint64_t size) const {
  if (const Mapping* made = mapping_.load(std::memory_order_acquire)) return made;
  if (size == 0 || size > std::numeric_limits<size_t>::max()) return nullptr;
  void* start = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd_, 0);
  if (start == MAP_FAILED) return nullptr;
  // The kernel tells which pages of a file are cached only to its owner and
  // to those who may write it; to anyone else it reports every page cached.
  // Only the owner is taken at its word.
  struct stat st {};
  const bool cache_visible = ::fstat(fd_, &st) == 0 && st.st_uid == ::geteuid();
  auto* made = new Mapping(static_cast<const uint8_t*>(start), static_cast<size_t>(size), cache_visible);
  Mapping* expected = nullptr;
  if (mapping_.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
  made->release();  // another thread mapped it first
  return expected;
}

namespace {

// Where a range lies in the file's mapping.
struct MappedRange {
  const LocalFile::Mapping* mapping;
  const uint8_t* data;
  uint64_t length;
  uintptr_t first_page;  // the page the range starts in
  uintptr_t page_span;   // bytes from that page to the range's end
};

// The range in the file's mapping, its end checked against the file's length
// once; none when it is empty or the mapping does not cover it (the file
// grew since it was mapped).
TarnelResult<std::optional<MappedRange>> locate(const LocalFile& file, uint64_t offset, uint64_t length) {
  TN_ASSIGN_OR_RETURN(uint64_t size, file.size());
  TN_TRY(check_within(size, offset, length));
  const LocalFile::Mapping* mapping = length == 0 ? nullptr : file.mapping(size);
  if (mapping == nullptr || offset + length > mapping->len()) return std::optional<MappedRange>();
  const uint8_t* data = mapping->data() + offset;
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t first_page = reinterpret_cast<uintptr_t>(data) / page * page;
  return std::optional<MappedRange>(
      MappedRange{mapping, data, length, first_page, reinterpret_cast<uintptr_t>(data) + length - first_page});
}

bool pages_cached(const MappedRange& range) {
  if (!range.mapping->cache_visible()) return false;
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  unsigned char cached[256];
  for (uintptr_t done = 0; done < range.page_span; done += sizeof(cached) * page) {
    const uintptr_t part = std::min<uintptr_t>(sizeof(cached) * page, range.page_span - done);
    if (::mincore(reinterpret_cast<void*>(range.first_page + done), part, cached) != 0) return false;
    for (uintptr_t i = 0; i < (part + page - 1) / page; ++i)
      if ((cached[i] & 1) == 0) return false;
  }
  return true;
}

// The range's buffer, its pages loaded now rather than page by page by the
// threads that decode it; none when it would start off `alignment`. Pages
// past the file's end (cut short since it was mapped) fail here, and the
// copy reports the short file.
std::optional<BufferHandle> load(const MappedRange& range, Alignment alignment) {
  if (reinterpret_cast<uintptr_t>(range.data) % alignment.bytes() != 0) return std::nullopt;
  if (::madvise(reinterpret_cast<void*>(range.first_page), range.page_span, MADV_POPULATE_READ) != 0 &&
      errno == EFAULT)
    return std::nullopt;
  range.mapping->retain();
  SharedBytes bytes(range.data, static_cast<size_t>(range.length), const_cast<LocalFile::Mapping*>(range.mapping));
  return BufferHandle(ByteBuffer::from_bytes_aligned(std::move(bytes), alignment));
}

}  // namespace

bool file_range_cached(const LocalFile& file, uint64_t offset, uint64_t length) {
  const TarnelResult<std::optional<MappedRange>> range = locate(file, offset, length);
  return range.ok() && range->has_value() && pages_cached(**range);
}

TarnelResult<std::optional<BufferHandle>> map_file_range(const LocalFile& file, uint64_t offset, uint64_t length,
                                                         Alignment alignment) {
  TN_ASSIGN_OR_RETURN(std::optional<MappedRange> range, locate(file, offset, length));
  if (!range) return std::optional<BufferHandle>();
  return load(*range, alignment);
}

TarnelResult<std::shared_ptr<LocalFileReadAt>> LocalFileReadAt::open(const std::string& path,
                                                                     const TarnelSession& session) {
  TN_ASSIGN_OR_RETURN(LocalFileRef file, LocalFile::open_read(path));
  const auto reads = session.get_opt<LocalFileSession>();
  return std::make_shared<LocalFileReadAt>(path, std::move(file), runtime_handle(session), session_allocator(session),
                                           reads && (*reads)->map_files);
}

namespace {

asio::awaitable<TarnelResult<uint64_t>> file_size(LocalFileRef file) { co_return file->size(); }

// Owns copies of everything it needs: the source may be dropped meanwhile.
asio::awaitable<TarnelResult<BufferHandle>> read_blocking(LocalFileRef file, HostAllocatorRef allocator,
                                                          RuntimeHandle handle, uint64_t offset, uint64_t length,
                                                          Alignment alignment, bool map) {
  Task<TarnelResult<BufferHandle>> task =
      handle.spawn_blocking([file, allocator, offset, length, alignment, map]() -> TarnelResult<BufferHandle> {
        if (map) {
          TN_ASSIGN_OR_RETURN(std::optional<BufferHandle> mapped, map_file_range(*file, offset, length, alignment));
          if (mapped) return std::move(*mapped);
        }
        return read_file_range(*file, *allocator, offset, length, alignment);
      });
  auto awaited = co_await task.join();
  co_return awaited;
}

// A range whose pages are all in the page cache is mapped on the calling
// thread, loading them without waiting for the disk; any other on the
// blocking pool.
asio::awaitable<TarnelResult<BufferHandle>> map_cached(LocalFileRef file, HostAllocatorRef allocator,
                                                       RuntimeHandle handle, uint64_t offset, uint64_t length,
                                                       Alignment alignment) {
  // The length is checked and the mapping found once for both steps.
  TN_CO_ASSIGN_OR_RETURN(std::optional<MappedRange> range, locate(*file, offset, length));
  if (range && pages_cached(*range)) {
    if (std::optional<BufferHandle> mapped = load(*range, alignment)) co_return std::move(*mapped);
  }
  auto awaited =
      co_await read_blocking(std::move(file), std::move(allocator), std::move(handle), offset, length, alignment, true);
  co_return awaited;
}

// A mapped range starts on a free worker: loading cached pages there costs
// less than the hand-off to the blocking pool and back, and the awaiting
// thread (a file's reads start one after another there) goes on meanwhile.
asio::awaitable<TarnelResult<BufferHandle>> read_range(LocalFileRef file, HostAllocatorRef allocator,
                                                       RuntimeHandle handle, uint64_t offset, uint64_t length,
                                                       Alignment alignment, bool map) {
  if (!map) {
    auto awaited = co_await read_blocking(std::move(file), std::move(allocator), std::move(handle), offset, length,
                                          alignment, false);
    co_return awaited;
  }
  io_detail::RuntimeState& runtime = *handle.upgrade();
  auto awaited = co_await io_detail::start_queued(
      runtime, map_cached(std::move(file), std::move(allocator), std::move(handle), offset, length, alignment));
  co_return awaited;
}

// Every range, with one look at the file's length for all of them.
TarnelResult<std::vector<BufferHandle>> read_file_ranges(const LocalFile& file, const HostAllocator& allocator,
                                                         std::span<const ReadRange> ranges, Alignment alignment) {
  TN_ASSIGN_OR_RETURN(uint64_t size, file.size());
  for (const ReadRange& r : ranges) TN_TRY(check_within(size, r.offset, r.length));
  std::vector<BufferHandle> out;
  out.reserve(ranges.size());
  for (const ReadRange& r : ranges) {
    TN_ASSIGN_OR_RETURN(BufferHandle bytes, read_checked(file, allocator, r.offset, r.length, alignment));
    out.push_back(std::move(bytes));
  }
  return out;
}

asio::awaitable<TarnelResult<std::vector<BufferHandle>>> read_many(LocalFileRef file, HostAllocatorRef allocator,
                                                                    RuntimeHandle handle,
                                                                    std::vector<ReadRange> ranges,
                                                                    Alignment alignment) {
  Task<TarnelResult<std::vector<BufferHandle>>> task =
      handle.spawn_blocking([file, allocator, ranges = std::move(ranges), alignment]() {
        return read_file_ranges(*file, *allocator, ranges, alignment);
      });
  auto awaited = co_await task.join();
  co_return awaited;
}

// On the awaiting thread while every page is in the page cache: for a few
// KiB the hand-off to the blocking pool and back costs far more than the
// reads. One look at the file's length checks the whole batch; one
// allocation holds every range (each starting on `alignment`); each range is
// one read that refuses to wait for the disk, so no separate look at the
// page cache is needed. A range whose pages are not all cached sends the
// whole batch to the blocking pool.
asio::awaitable<TarnelResult<std::vector<BufferHandle>>> read_few(LocalFileRef file, HostAllocatorRef allocator,
                                                                   RuntimeHandle handle, std::vector<ReadRange> ranges,
                                                                   Alignment alignment) {
  TN_CO_ASSIGN_OR_RETURN(uint64_t size, file->size());
  for (const ReadRange& r : ranges) TN_CO_TRY(check_within(size, r.offset, r.length));
  const uint64_t step = alignment.bytes();
  uint64_t total = 0;
  for (const ReadRange& r : ranges) total += (r.length + step - 1) / step * step;  // bounded by the caller
  TN_CO_ASSIGN_OR_RETURN(HostAllocation allocation, allocator->allocate(total, alignment));
  const std::span<uint8_t> memory = allocation.as_mut_bytes();
  uint64_t start = 0;
  for (const ReadRange& r : ranges) {
    if (r.length > 0) {
      TN_CO_ASSIGN_OR_RETURN(bool cached, file->pread_cached(r.offset, memory.subspan(start, r.length)));
      if (!cached) {
        auto awaited = co_await read_many(std::move(file), std::move(allocator), std::move(handle),
                                          std::move(ranges), alignment);
        co_return awaited;
      }
    }
    start += (r.length + step - 1) / step * step;
  }
  const BufferHandle all(std::move(allocation).freeze());
  std::vector<BufferHandle> out;
  out.reserve(ranges.size());
  start = 0;
  for (const ReadRange& r : ranges) {
    out.push_back(all.slice(start, start + r.length));
    start += (r.length + step - 1) / step * step;
  }
  co_return out;
}

}  // namespace

asio::awaitable<TarnelResult<uint64_t>> LocalFileReadAt::size() const { return file_size(file_); }

asio::awaitable<TarnelResult<BufferHandle>> LocalFileReadAt::read_at(uint64_t offset, uint64_t length,
                                                                     Alignment alignment) const {
  return read_range(file_, allocator_, handle_, offset, length, alignment,
                    map_files_ && length >= kMapMinBytes);
}

asio::awaitable<TarnelResult<std::vector<BufferHandle>>> LocalFileReadAt::read_ranges(std::vector<ReadRange> ranges,
                                                                                     Alignment alignment) const {
  uint64_t total = 0;
  for (const ReadRange& r : ranges) {
    total += std::min(r.length, kInlineReadBytes + 1);  // no overflow: stops past the bound
    if (total > kInlineReadBytes) break;
  }
  if (total <= kInlineReadBytes) return read_few(file_, allocator_, handle_, std::move(ranges), alignment);
  return read_many(file_, allocator_, handle_, std::move(ranges), alignment);
}

}  // namespace tarnel
