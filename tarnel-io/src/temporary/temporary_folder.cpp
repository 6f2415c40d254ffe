/*
 * Creates a directory that exists as long as its TemporaryFolder object. make() registers the
 * path, creates the directory, opens and share-locks it, then gives the registration its inode.
 * The destructor removes the directory by path and remembered inode.
 */
#include "tarnel/io/temporary_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "folder_of_files.hpp"

namespace tarnel {

TemporaryFolder::TemporaryFolder(std::string path, int fd, FileInode folder, TemporaryFileRegistration registration)
    : path_(std::move(path)), fd_(fd), folder_(folder), registration_(std::move(registration)) {}

TarnelResult<std::unique_ptr<TemporaryFolder>> TemporaryFolder::make(const std::string& path) {
  // Registered before it is made, as a file is.
  TemporaryFileRegistration registration(path, TemporaryKind::Folder);
  if (::mkdir(path.c_str(), 0700) != 0) {
    // Saved at once, since later calls may overwrite errno.
    const int error = errno;
    registration.made();
    return TarnelError::from_io(error, path);
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat made {};
  if (fd < 0 || ::flock(fd, LOCK_SH) != 0 || ::fstat(fd, &made) != 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    registration.made();
    ::rmdir(path.c_str());
    return TarnelError::from_io(error, path);
  }
  registration.made(FileInode::of(made));
  return std::unique_ptr<TemporaryFolder>(
      new TemporaryFolder(path, fd, FileInode::of(made), std::move(registration)));
}

TemporaryFolder::~TemporaryFolder() {
  // The descriptor is closed only after the removal, so the shared lock is still held while the
  // folder goes.
  io_detail::remove_folder_if_same(path_.c_str(), &folder_);
  ::close(fd_);
}

}  // namespace tarnel
