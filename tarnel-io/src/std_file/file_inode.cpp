#include "tarnel/io/file_inode.hpp"

#include <unistd.h>

namespace tarnel {

void remove_if_same_file(const char* path, const FileInode& file) noexcept {
  struct stat now {};
  if (::lstat(path, &now) != 0 || !S_ISREG(now.st_mode) || FileInode::of(now) != file) return;
  // A file renamed onto the name between the look and the removal would be
  // removed in its place: the system has no unlink-if-inode, and that
  // window is as short as two calls.
  (void)::unlink(path);
}

}  // namespace tarnel
