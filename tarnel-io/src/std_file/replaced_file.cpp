#include "tarnel/io/replaced_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tarnel {

TarnelResult<AtTarget> look_at_target(const std::string& path, const std::string& shown) {
  struct stat there {};
  if (::lstat(path.c_str(), &there) != 0) {
    if (errno == ENOENT) return AtTarget{};
    return TarnelError::from_io(errno, shown);
  }
  AtTarget found{there.st_mode & S_IFMT, std::nullopt};
  if (!S_ISREG(there.st_mode)) return found;
  // With the process's effective ids and capabilities, as opening it to
  // write would be judged.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return TarnelError::from_io(errno, shown);
  found.file = ReplacedFile{there.st_mode & 07777, there.st_uid, there.st_gid};
  return found;
}

TarnelResult<std::optional<ReplacedFile>> file_to_replace(const std::string& path, const std::string& shown) {
  TN_ASSIGN_OR_RETURN(AtTarget there, look_at_target(path, shown));
  return std::move(there.file);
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
