#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "std_file/file_mode.hpp"
#include "tarnel/io/std_file.hpp"

namespace tarnel {

struct LocalFileWrite::Impl {
  explicit Impl(int fd) : fd(fd) {}
  ~Impl() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

namespace {

TarnelResult<void> write_fully(int fd, std::span<const uint8_t> bytes, const std::string& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t want = std::min<std::size_t>(bytes.size() - done, std::size_t{1} << 30);
    const ssize_t n = ::write(fd, bytes.data() + done, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return TarnelError::from_io(errno, path);
    }
    if (n == 0) return TarnelError::io_message("failed to write whole buffer");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

TarnelError writer_failed() {
  return TarnelError::io_message("the file writer failed earlier; nothing more can be written");
}

}  // namespace

LocalFileWrite::LocalFileWrite(std::shared_ptr<Impl> impl, std::string target, std::string temp_path,
                               RuntimeHandle handle, std::size_t stage_size)
    : impl_(std::move(impl)),
      target_(std::move(target)),
      temp_path_(std::move(temp_path)),
      handle_(std::move(handle)),
      stage_size_(std::max<std::size_t>(stage_size, 1)),
      stage_(ByteBufferMut::with_capacity(stage_size_)) {}

TarnelResult<std::unique_ptr<LocalFileWrite>> LocalFileWrite::create(const std::string& path, RuntimeHandle handle,
                                                                     std::size_t stage_size) {
  const std::filesystem::path target(path);
  if (target.filename().empty()) return TarnelError::io_message(fmt::format("{}: not a file name", path));
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string temp = (dir / fmt::format(".{}.tmp-XXXXXX", target.filename().string())).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return TarnelError::from_io(errno, path);
  auto impl = std::make_shared<Impl>(fd);
  if (::fchmod(fd, io_detail::new_file_mode()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    return TarnelError::from_io(error, path);
  }
  return std::unique_ptr<LocalFileWrite>(
      new LocalFileWrite(std::move(impl), path, std::move(temp), std::move(handle), stage_size));
}

LocalFileWrite::~LocalFileWrite() { abort(); }

TarnelResult<void> LocalFileWrite::check_usable() const {
  if (failed_) return writer_failed();
  if (finished_) return TarnelError::io_message("the file writer is already finished");
  return {};
}

asio::awaitable<TarnelResult<void>> LocalFileWrite::write_out(ByteBuffer bytes) {
  Task<TarnelResult<void>> task = handle_.spawn_blocking([impl = impl_, bytes = std::move(bytes), path = temp_path_] {
    return write_fully(impl->fd, bytes.as_slice(), path);
  });
  TarnelResult<void> written = co_await task.join();
  if (!written.ok()) failed_ = true;
  co_return written;
}

asio::awaitable<TarnelResult<ByteBuffer>> LocalFileWrite::write_all(ByteBuffer buffer) {
  TN_CO_TRY(check_usable());
  if (buffer.is_empty()) co_return buffer;
  position_ += buffer.len();
  if (stage_.len() + buffer.len() <= stage_size_) {
    stage_.extend_from_slice(buffer.as_slice());
    co_return buffer;
  }
  TN_CO_TRY(co_await flush());
  if (buffer.len() >= stage_size_) {
    TN_CO_TRY(co_await write_out(buffer));
  } else {
    stage_.extend_from_slice(buffer.as_slice());
  }
  co_return buffer;
}

asio::awaitable<TarnelResult<void>> LocalFileWrite::flush() {
  TN_CO_TRY(check_usable());
  if (stage_.is_empty()) co_return TarnelResult<void>();
  ByteBuffer staged = std::exchange(stage_, ByteBufferMut::with_capacity(stage_size_)).freeze();
  co_return co_await write_out(std::move(staged));
}

asio::awaitable<TarnelResult<void>> LocalFileWrite::commit() {
  TarnelResult<void> flushed = co_await flush();
  if (flushed.ok()) {
    Task<TarnelResult<void>> sync = handle_.spawn_blocking([impl = impl_, path = temp_path_]() -> TarnelResult<void> {
      if (::fsync(impl->fd) != 0) return TarnelError::from_io(errno, path);
      return {};
    });
    flushed = co_await sync.join();
  }
  if (flushed.ok() && ::rename(temp_path_.c_str(), target_.c_str()) != 0)
    flushed = TarnelError::from_io(errno, target_);
  if (!flushed.ok()) {
    failed_ = true;
    abort();
    co_return flushed;
  }
  finished_ = true;
  co_return flushed;
}

void LocalFileWrite::abort() {
  if (finished_) return;
  finished_ = true;
  ::unlink(temp_path_.c_str());
}

}  // namespace tarnel
