#pragma once
// A file known by its device and inode rather than by its name. A writer
// that removes what it made removes a name only while the name still gives
// its own file: one that another writer, or the user, has put there since
// stays.

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace tarnel {

struct FileInode {
  uint64_t device = 0;
  uint64_t inode = 0;

  static FileInode of(const struct stat& info) {
    return FileInode{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
  }
  friend bool operator==(const FileInode&, const FileInode&) = default;
};

// Removes `path` when it names the regular file `file` (a symbolic link is
// not followed). Allocates nothing and calls only lstat(2) and unlink(2), so
// a destructor or a signal handler may call it.
void remove_if_same_file(const char* path, const FileInode& file) noexcept;
inline void remove_if_same_file(const std::string& path, const FileInode& file) noexcept {
  remove_if_same_file(path.c_str(), file);
}

}  // namespace tarnel
