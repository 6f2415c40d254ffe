#include "rename_without_replacing.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarnel::io_detail {

TarnelResult<void> rename_without_replacing(const std::string& from, const std::string& to, const FileInode& file) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return TarnelError::from_io(errno, to);
  // A file system without that rename: a hard link fails on an existing name
  // just as well, and the temporary name goes after it.
  if (::link(from.c_str(), to.c_str()) == 0) {
    remove_if_same_file(from, file);
    return {};
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return TarnelError::from_io(errno, to);
  // Nor hard links: only a look just before a plain rename is left, which a
  // writer in the moment between may still lose to.
  struct stat there {};
  if (::lstat(to.c_str(), &there) == 0) return TarnelError::from_io(EEXIST, to);
  if (::rename(from.c_str(), to.c_str()) != 0) return TarnelError::from_io(errno, to);
  return {};
}

}  // namespace tarnel::io_detail
