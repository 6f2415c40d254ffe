#include "tarnel/io/replaced_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarnel {

TarnelResult<std::optional<ReplacedFile>> file_to_replace(const std::string& path, const std::string& shown) {
  struct stat there {};
  if (::lstat(path.c_str(), &there) != 0) {
    if (errno == ENOENT) return std::optional<ReplacedFile>();
    return TarnelError::from_io(errno, shown);
  }
  if (!S_ISREG(there.st_mode)) return std::optional<ReplacedFile>();
  // With the process's effective ids and capabilities, as opening it to
  // write would be judged.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return TarnelError::from_io(errno, shown);
  return std::optional<ReplacedFile>(ReplacedFile{there.st_mode & 07777, there.st_uid, there.st_gid});
}

TarnelResult<bool> take_over(int fd, const ReplacedFile& replaced, const std::string& shown) {
  struct stat made {};
  if (::fstat(fd, &made) != 0) return TarnelError::from_io(errno, shown);
  bool changed = false;
  // The owner first: a change of owner clears the set-user-ID bit.
  if (made.st_uid != replaced.owner || made.st_gid != replaced.group) {
    if (::fchown(fd, replaced.owner, replaced.group) == 0) {
      changed = true;
    } else if (made.st_gid != replaced.group && ::fchown(fd, static_cast<uid_t>(-1), replaced.group) == 0) {
      changed = true;  // a group the process is in, though not the owner
    }
  }
  if ((made.st_mode & 07777) != replaced.mode || changed) {
    if (::fchmod(fd, replaced.mode) != 0) return TarnelError::from_io(errno, shown);
    changed = true;
  }
  return changed;
}

}  // namespace tarnel
