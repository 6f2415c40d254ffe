#pragma once
// Paths that must name regular files. What is not one is refused before
// anything reads it, and before a library that would block on it opens it:
// opening a FIFO for reading waits for a writer, for good when none comes.

#include <sys/types.h>

#include <string>

#include <tarnel/error/error.hpp>

namespace tarnel {

// What `mode` names when that is not a regular file ("a directory", "a
// FIFO", "a socket", "a character device", "a block device", or "not a
// regular file"); none for a regular file.
const char* non_regular_kind(mode_t mode);

// "{path}: is {kind}, not a regular file" (kind Io).
TarnelError not_a_regular_file(const std::string& path, mode_t mode);

// Refuses, by its status alone, a path that names something other than a
// regular file. A path that names nothing here (a missing file, another file
// system's URL) passes: whoever opens it reports it.
TarnelResult<void> refuse_non_regular_path(const std::string& path);

}  // namespace tarnel
