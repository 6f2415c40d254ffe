#pragma once
// The folders that one query's own mkdir calls made, as against those it
// found there. A COPY that fails removes only these, and only those left
// empty: a folder that the user, another COPY or another process made stays,
// even one made between the COPY's start and its own look for it (the other
// COPY may be about to write into it). DuckDB makes a partitioned COPY's
// folders through its file system, where copy_folder_file_system.hpp sees
// each mkdir.

#include <mutex>
#include <set>
#include <string>

namespace tarnel::sql {

class MadeFolders {
 public:
  // Makes `folder` (mode 0755 less the umask); true when this call made it,
  // which records it (without trailing slashes). When not, errno says why
  // (EEXIST: it was there).
  bool make(const std::string& folder);

  // Whether this query's mkdir made `folder`.
  bool made(const std::string& folder);

  // Makes whatever is missing of `folder`, from `base` (itself included)
  // down, as `mkdir -p` would, and again a few times when a folder on the
  // way vanishes meanwhile; whether `folder` is a directory then. `folder`
  // is `base` or below it.
  bool make_missing(const std::string& base, const std::string& folder);

  // Removes the recorded folders at or below `base` that are empty, the
  // deepest first. Below `base` a symbolic link is never entered: a folder
  // made through one stays. Allocates nothing, so a destructor may call it.
  void remove_empty_under(const std::string& base) noexcept;

 private:
  // The longer path first: a folder before the folders above it.
  struct DeeperFirst {
    bool operator()(const std::string& a, const std::string& b) const {
      return a.size() != b.size() ? a.size() > b.size() : a < b;
    }
  };

  std::mutex mutex_;
  std::set<std::string, DeeperFirst> folders_;
};

// Whether `path` is `base` or a path below it.
bool at_or_below(const std::string& base, const std::string& path);

// `path` as the folders are recorded and compared: a COPY into 't/' makes
// the folder 't/', the target 't'.
std::string without_trailing_slashes(std::string path);

}  // namespace tarnel::sql
