/*
 * Tells regular files from everything else by their mode, and opens a path only once it is seen to
 * be one. The opening goes in two steps, a descriptor that merely holds the inode and then a real
 * open through that descriptor, so a file renamed over the path in between is not the one opened.
 */
#include "tarnel/io/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "tarnel/io/pause_points.hpp"

namespace tarnel {

const char* non_regular_kind(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  return S_ISDIR(mode)    ? "a directory"
         : S_ISFIFO(mode) ? "a FIFO"
         : S_ISSOCK(mode) ? "a socket"
         : S_ISCHR(mode)  ? "a character device"
         : S_ISBLK(mode)  ? "a block device"
                          : "not a regular file";
}

TarnelError not_a_regular_file(const std::string& path, mode_t mode) {
  const char* kind = non_regular_kind(mode);
  return TarnelError::io_message(fmt::format("{}: is {}, not a regular file", path, kind ? kind : "a regular file"));
}

TarnelResult<void> refuse_non_regular_path(const std::string& path) {
  struct stat info {};
  // A failed stat passes: only a path seen to be something else is refused.
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return not_a_regular_file(path, info.st_mode);
  return {};
}

int open_regular_file(const std::string& path, int flags, struct stat& found) {
  // A name looked up, and nothing opened: no FIFO's, socket's or device's
  // open runs for it.
  const int at = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (at < 0) return -1;
  int fd = -1;
  // A symbolic link is held as itself here, so it fails this test like a folder does; `found` then
  // still has its mode.
  if (::fstat(at, &found) == 0 && S_ISREG(found.st_mode)) {
    pause_at(PausePoint::NameLookedAt, path.c_str());
    // The same file opened through the looked-up one.
    char looked_up[32];
    std::snprintf(looked_up, sizeof looked_up, "/proc/self/fd/%d", at);
    // O_NOFOLLOW has to go, because the /proc entry is itself a link and the open would fail with
    // ELOOP.
    fd = ::open(looked_up, (flags & ~O_NOFOLLOW) | O_NOCTTY | O_CLOEXEC);
  }
  const int error = errno;
  ::close(at);
  errno = error;
  return fd;
}

}  // namespace tarnel
