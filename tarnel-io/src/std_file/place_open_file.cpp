/*
 * Tries a hard link from the open descriptor first, and turns to renaming the file's own name only
 * when the error says such a link cannot be had here. The link works on the descriptor and so
 * cannot pick up another file; the rename works on a name, so the inode is compared before and
 * after it.
 */
#include "place_open_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "rename_without_replacing.hpp"
#include "written_file_lost.hpp"

namespace tarnel::io_detail {
namespace {

bool names_something(const std::string& path) {
  struct stat there {};
  return ::lstat(path.c_str(), &there) == 0;
}

std::optional<FileInode> named_file(const std::string& path) {
  struct stat there {};
  if (::lstat(path.c_str(), &there) != 0) return std::nullopt;
  return FileInode::of(there);
}

TarnelResult<bool> rename_own_name(const std::string& own_name, const std::string& to, const FileInode& file) {
  // An empty result differs from every inode, so a name that is gone counts as lost too.
  if (named_file(own_name) != file) return written_file_lost(to, own_name);
  TarnelResult<void> moved = rename_without_replacing(own_name, to, file);
  if (!moved.ok()) {
    if (names_something(to)) return false;
    return std::move(moved).take_error();
  }
  const std::optional<FileInode> moved_file = named_file(to);
  if (moved_file && *moved_file != file) {
    (void)rename_without_replacing(to, own_name, *moved_file);
    return written_file_lost(to, own_name);
  }
  return true;
}

}  // namespace

TarnelResult<bool> place_open_file(int fd, const std::string& own_name, const std::string& to, const FileInode& file) {
  char open_file[32];
  std::snprintf(open_file, sizeof open_file, "/proc/self/fd/%d", fd);
  if (::linkat(AT_FDCWD, open_file, AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    remove_if_same_file(own_name, file);
    return true;
  }
  if (errno == EEXIST) return false;
  // ENOENT comes without /proc, but also when the file has lost its last name, which
  // rename_own_name then reports as lost.
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != ENOENT && errno != EMLINK) {
    return TarnelError::from_io(errno, to);
  }
  return rename_own_name(own_name, to, file);
}

}  // namespace tarnel::io_detail
