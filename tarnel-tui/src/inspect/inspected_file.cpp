/*
 * Reads the trailer and the postscript from the end of a regular file through one owned
 * descriptor. `open` fixes the size on which later position arithmetic rests; `read_eof` decodes
 * the last 8 bytes, and the postscript size it finds is what the caller hands to
 * `read_postscript`, which passes the bytes before the trailer on to `parse_postscript`. Both
 * readers seek first, so neither depends on where the other left the descriptor. A wrong magic is
 * not an error here: it is only flagged in the marker, and the caller decides whether to go on.
 */
#include "inspect/inspected_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <vector>

#include "os_error_text.hpp"
#include "tarnel/io/regular_file.hpp"
#include "tarnel/utils/utf8.hpp"

namespace tarnel::tui::inspect {
namespace {

TarnelError failure(std::string message) { return TarnelError::other(std::move(message)); }

// Reads exactly `out.size()` bytes at the current position; EINTR is retried
// and an early end of file is a failure. Returns the system error text.
std::optional<std::string> read_exact(int fd, std::span<uint8_t> out) {
  // A read may deliver fewer bytes than asked: with 8 wanted and 3 delivered, the next call asks
  // for 5 at offset 3. An empty span succeeds without a read.
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error_text(errno);
    }
    if (n == 0) return std::string("failed to fill whole buffer");
    done += static_cast<size_t>(n);
  }
  return std::nullopt;
}

}  // namespace

std::string EofMarker::magic_text() const {
  // `validate_utf8` gives a value when the bytes are invalid, so true means failure here.
  if (validate_utf8(std::span<const uint8_t>(magic_bytes))) return "<invalid utf8>";
  // The array has no terminator, so the length is passed explicitly.
  return std::string(reinterpret_cast<const char*>(magic_bytes), 4);
}

TarnelResult<InspectedFile> InspectedFile::open(const std::string& path) {
  // Non-blocking, so that a FIFO is refused at once instead of waiting for a
  // writer; on a regular file the flag changes nothing.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return failure(fmt::format("Failed to open file {}: {}", path, os_error_text(errno)));
  struct stat info {};
  // Saved before `::close`, which may overwrite errno; 0 means the file's kind is the reason for
  // the refusal.
  const int error = ::fstat(fd, &info) != 0 ? errno : 0;
  if (error != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return failure(fmt::format("Failed to open file {}: {}", path,
                               error != 0              ? os_error_text(error)
                               : S_ISDIR(info.st_mode) ? os_error_text(EISDIR)
                                                       : fmt::format("is {}, not a regular file",
                                                                     non_regular_kind(info.st_mode))));
  }
  off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) {
    int error = errno;
    ::close(fd);
    return failure(fmt::format("Failed to get file size: {}", os_error_text(error)));
  }
  // From here the object owns the descriptor; the failure returns above close it by hand.
  return InspectedFile(path, fd, static_cast<uint64_t>(end));
}

InspectedFile::~InspectedFile() {
  // A moved-from object holds -1, so the descriptor is closed only once.
  if (fd_ >= 0) ::close(fd_);
}

TarnelResult<EofMarker> InspectedFile::read_eof() {
  if (size_ < kEofSize) {
    return failure(fmt::format("File too small ({} bytes) to contain EOF marker (requires {} bytes)", size_, kEofSize));
  }
  if (::lseek(fd_, -static_cast<off_t>(kEofSize), SEEK_END) < 0) {
    return failure(fmt::format("Failed to seek to EOF: {}", os_error_text(errno)));
  }
  uint8_t bytes[kEofSize];
  if (auto error = read_exact(fd_, bytes)) return failure(fmt::format("Failed to read EOF bytes: {}", *error));
  EofMarker eof;
  // Both numbers are little-endian whatever the host: bytes 2C 01 give 0x2C + 0x100 = 300.
  eof.version = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
  eof.postscript_size = static_cast<uint16_t>(bytes[2] | (bytes[3] << 8));
  std::memcpy(eof.magic_bytes, bytes + 4, 4);
  eof.valid_magic = std::memcmp(eof.magic_bytes, kMagic, 4) == 0;
  return eof;
}

TarnelResult<PostscriptSummary> InspectedFile::read_postscript(uint16_t postscript_size) {
  std::vector<uint8_t> bytes(postscript_size, 0);
  // Before the start of the file the seek fails like any other.
  const off_t position = static_cast<off_t>(size_) - static_cast<off_t>(postscript_size) - static_cast<off_t>(kEofSize);
  // In a 1000-byte file a 100-byte postscript starts at 1000 - 100 - 8 = 892. A negative position
  // skips `lseek`, so errno is not set and EINVAL takes its place.
  if (position < 0 || ::lseek(fd_, position, SEEK_SET) < 0) {
    return failure(fmt::format("Failed to seek to postscript: {}", os_error_text(position < 0 ? EINVAL : errno)));
  }
  if (auto error = read_exact(fd_, bytes)) return failure(fmt::format("Failed to read postscript: {}", *error));
  return parse_postscript(bytes);
}

}  // namespace tarnel::tui::inspect
