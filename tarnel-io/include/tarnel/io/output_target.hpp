#pragma once
// Where a writer puts the file a user names (convert's output, a COPY's
// target). A symbolic link is written through to the file it names, made
// when it is missing, so that the link stays a link. A FIFO or a device
// (/dev/stdout, /proc/self/fd/N, or a link to one) is written in place,
// front to back, and never replaced; a directory or a socket is refused.

#include <sys/types.h>

#include <string>

#include <tarnel/error/error.hpp>

namespace tarnel {

struct OutputTarget {
  enum class Kind {
    // A regular file, or none yet: put in place at `path` by a rename.
    File,
    // Written into as it is, through the path as given.
    InPlace,
  };
  Kind kind = Kind::File;
  // File: the name the file takes, after the links on the way; InPlace: the
  // path as given.
  std::string path;
  mode_t mode = 0;  // InPlace: what the path names
};

// A regular file that the path reaches only through a link whose text names
// nothing the writer could put a file beside (a /proc/self/fd/N of a file
// removed since) is written in place too.
TarnelResult<OutputTarget> resolve_output_target(const std::string& path);

// `error`, about a file the writer reached from `target` (the file a link
// names, a temporary of its own), told of the target: "{target}: {error}".
TarnelError about_target(const std::string& target, const TarnelError& error);

}  // namespace tarnel
