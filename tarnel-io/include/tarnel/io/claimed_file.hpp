#pragma once
// A file name held by one writer at a time, of this process or any other,
// from before its first byte until the file is moved onto its target (or
// given up): an open-file-description lock on the file, taken before the
// file has the name, so that a second writer is refused at once and never
// truncates or replaces a first one's file. A file left at the name by a
// writer that is gone (killed) holds no lock: it is replaced, not written
// into, as another name may be a hard link to it.

#include <memory>
#include <string>

#include <tarnel/error/error.hpp>

#include "tarnel/io/file_inode.hpp"
#include "tarnel/io/temporary_files.hpp"

namespace tarnel {

class ClaimedFile {
 public:
  // An empty file at `path`, held by the caller. Another writer holding the
  // name fails it with "Could not set lock on file "{path}": another writer
  // holds it" (kind Io).
  static TarnelResult<std::unique_ptr<ClaimedFile>> claim(const std::string& path);
  // Not moved: the file is removed while the name still gives it, then let go.
  ~ClaimedFile();
  ClaimedFile(const ClaimedFile&) = delete;
  ClaimedFile& operator=(const ClaimedFile&) = delete;

  // Open for reading and writing, as long as the claim lives.
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  FileInode file() const { return file_; }

  // Renames the file onto `target`, replacing what is there at once, and
  // lets go of the name; refused when the name no longer gives the file.
  TarnelResult<void> move_onto(const std::string& target);

 private:
  ClaimedFile(int fd, std::string path, FileInode file, TemporaryFileRegistration registration)
      : fd_(fd), path_(std::move(path)), file_(file), registration_(std::move(registration)) {}

  int fd_;
  std::string path_;
  FileInode file_;
  TemporaryFileRegistration registration_;  // removed on an ending signal until moved
  bool moved_ = false;
};

}  // namespace tarnel
