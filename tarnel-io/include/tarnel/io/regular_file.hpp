#pragma once
// Paths that must name regular files. What is not one is refused before
// anything reads it, and before a library that would block on it opens it:
// opening a FIFO for reading waits for a writer, for good when none comes.

#include <sys/stat.h>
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

// The regular file at `path` (a symbolic link is not followed), opened with
// `flags` only once it is known to be one, without opening whatever else the
// name gives: opening a FIFO lets a writer blocked on it go on (to die of
// SIGPIPE once it is closed again), and a device acts on being opened. The
// file opened is the one looked at, whatever takes the name meanwhile
// (opened again through /proc/self/fd: without /proc, none is). -1 where
// the name gives no regular file or it cannot be opened; `found` is what
// the name gave.
int open_regular_file(const std::string& path, int flags, struct stat& found);

}  // namespace tarnel
