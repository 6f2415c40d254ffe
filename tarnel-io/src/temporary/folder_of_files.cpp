/*
 * Empties a folder through its descriptor, then removes it by its path, and starts over while
 * files keep appearing. The listing goes into a stack buffer, and the identity check is made on
 * the opened folder, the same one whose files are then unlinked.
 */
#include "folder_of_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarnel::io_detail {
namespace {

// As getdents64(2) fills its buffer (readdir(3) allocates).
struct Entry {
  uint64_t inode;
  int64_t next;
  unsigned short length;
  unsigned char type;
  char name[1];
};

constexpr int kRounds = 4;

}  // namespace

void remove_files_in(int folder) noexcept {
  alignas(8) char listing[4096];
  // Each listing leaves the offset at the end, so a later round would find nothing without this.
  if (::lseek(folder, 0, SEEK_SET) != 0) return;
  for (;;) {
    const long read = ::syscall(SYS_getdents64, folder, listing, sizeof listing);
    if (read <= 0) return;
    for (long at = 0; at < read;) {
      const auto* entry = reinterpret_cast<const Entry*>(listing + at);
      // Stepped on before the test below, so that skipping "." or ".." still moves to the next
      // entry.
      at += entry->length;
      if (std::strcmp(entry->name, ".") == 0 || std::strcmp(entry->name, "..") == 0) continue;
      // A folder in it is none of its files, and fails the removal (EISDIR).
      (void)::unlinkat(folder, entry->name, 0);
    }
  }
}

bool remove_folder_with_files(const char* path, int folder) noexcept {
  for (int round = 0; round < kRounds; ++round) {
    remove_files_in(folder);
    if (::rmdir(path) == 0 || errno == ENOENT) return true;
    // A subfolder outlasts every round: rmdir fails with one of these four times, and the result
    // is false.
    if (errno != ENOTEMPTY && errno != EEXIST) return false;
  }
  return false;
}

void remove_folder_if_same(const char* path, const FileInode* folder) noexcept {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat opened {};
  if (::fstat(fd, &opened) == 0 && (folder == nullptr || FileInode::of(opened) == *folder)) {
    (void)remove_folder_with_files(path, fd);
  }
  ::close(fd);
}

}  // namespace tarnel::io_detail
