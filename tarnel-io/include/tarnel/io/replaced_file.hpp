#pragma once
// A file written anew that takes another's place (convert's output, a
// COPY's target, a partition's file replaced) keeps what its user set on
// the old one: its permission bits and, where the process may, its owner
// and group, so that a private file stays private. A file that the process
// may not write is not replaced, as `cp` does not replace one: the bits
// say so, and a process with the capability to override them may.

#include <sys/types.h>

#include <optional>
#include <string>

#include <tarnel/error/error.hpp>

namespace tarnel {

struct ReplacedFile {
  mode_t mode = 0;  // its permission bits
  uid_t owner = 0;
  gid_t group = 0;
};

// What a new file put at a path by a rename takes the place of, looked at
// once (not followed when a link).
struct AtTarget {
  mode_t type = 0;                     // of what is there; 0 when nothing is
  std::optional<ReplacedFile> file;    // when that is a regular file
  bool occupied() const { return type != 0; }
};

// What is at `path`. A regular file the process may not write fails,
// "{shown}: Permission denied (os error 13)".
TarnelResult<AtTarget> look_at_target(const std::string& path, const std::string& shown);

// The regular file at `path` that a new file is to replace, as
// `look_at_target` finds it; none where there is none.
TarnelResult<std::optional<ReplacedFile>> file_to_replace(const std::string& path, const std::string& shown);

// Gives the new file open at `fd` the bits and owner of `replaced`, the
// owner and group only as far as the process may change them; whether
// anything changed.
TarnelResult<bool> take_over(int fd, const ReplacedFile& replaced, const std::string& shown);

}  // namespace tarnel
