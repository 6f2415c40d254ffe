#pragma once
// A folder of this process's own for temporary files that another library
// makes in it (a database's spill files). While it lives, it is on the list
// of what an ending signal removes (temporary_files.hpp) and holds a shared
// lock (flock) on itself, which keeps it from another process's clean-up;
// as it goes, it goes with the files in it. One that a process ended by
// SIGKILL left is removed by a later process's look
// (remove_left_over_folders_beside, leftover_temporaries.hpp).

#include <memory>
#include <string>

#include "tarnel/error/result.hpp"
#include "tarnel/io/file_inode.hpp"
#include "tarnel/io/temporary_files.hpp"

namespace tarnel {

class TemporaryFolder {
 public:
  // Makes the folder at `path` (a name from temporary_name_beside), open to
  // its owner only: the files in it hold what the process works on.
  static TarnelResult<std::unique_ptr<TemporaryFolder>> make(const std::string& path);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  TemporaryFolder(std::string path, int fd, FileInode folder, TemporaryFileRegistration registration);

  const std::string path_;
  const int fd_;  // holds the lock
  const FileInode folder_;
  TemporaryFileRegistration registration_;
};

}  // namespace tarnel
