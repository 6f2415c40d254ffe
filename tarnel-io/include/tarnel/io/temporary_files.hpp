#pragma once
// Temporary files that a writer stages beside its target, and folders of
// temporary files (temporary_folder.hpp). While one is registered, an
// ending signal (Ctrl-C, SIGTERM, SIGHUP) removes it (a folder with the
// files in it) before the program ends by the signal, so an interrupted
// write leaves no hidden file behind; the program's signal handler calls
// `remove_registered_temporary_files`. A name known to give a file of this
// process is removed only while it still does: a file that another has put
// at it since stays.

#include <sys/stat.h>

#include <string>
#include <utility>

#include "tarnel/error/result.hpp"
#include "tarnel/io/file_inode.hpp"

namespace tarnel {

// What a registration stands for: a file, or a folder of files (a
// database's spill files), removed with the files in it.
enum class TemporaryKind { File, Folder };

// Keeps `path` on the list of files to remove on an ending signal for as long
// as it lives. Register a name before the file is created, so that no signal
// can fall between the two, and create it on the same thread: until `made()`
// (or a move, or the end of the registration), the removal waits for the
// file to be made, so that none is made after the list was swept. Once the
// removal has begun, a new registration waits for the program's end.
class TemporaryFileRegistration {
 public:
  TemporaryFileRegistration() = default;
  explicit TemporaryFileRegistration(const std::string& path, TemporaryKind kind = TemporaryKind::File);
  ~TemporaryFileRegistration();
  TemporaryFileRegistration(TemporaryFileRegistration&& other) noexcept;
  TemporaryFileRegistration& operator=(TemporaryFileRegistration&& other) noexcept;
  TemporaryFileRegistration(const TemporaryFileRegistration&) = delete;
  TemporaryFileRegistration& operator=(const TemporaryFileRegistration&) = delete;

  // The file exists now, or its creation failed; its name is removed
  // whatever it gives then.
  void made();
  // The file exists now and is `file`: its name is removed only while it
  // gives that file.
  void made(const FileInode& file);
  // No file of ours was made (the name gives another's, or a file that is
  // not known to be ours): the name leaves the list before the removal
  // stops waiting for it, and is never removed.
  void not_made();

 private:
  void release();
  int slot_ = -1;  // none: not registered (the list was full)
  bool making_ = false;
};

// A new file beside `target`, named `.<target's name>.tmp-<unique>`, created
// exclusively (close-on-exec, read-write, 0666 less the umask) after its
// name is registered, and registered as the file it made. Where that name
// would pass the folder's limit on the length of a name, the target's name
// in it is cut short (never inside a UTF-8 sequence).
//
// Until `release`, the file is this value's: one that goes (a failed
// allocation on the way to the writer that was to take it) removes the file
// while its name still gives it, and closes `fd` unless it is -1 (taken).
struct TemporaryFile {
  TemporaryFile(int fd, std::string path, const struct stat& made, TemporaryFileRegistration registration)
      : fd(fd), path(std::move(path)), made(made), registration(std::move(registration)) {}
  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile();
  // The file and the descriptor are the taker's from now on.
  void release() { owned = false; }

  int fd = -1;
  std::string path;
  struct stat made {};  // the file as it was made
  TemporaryFileRegistration registration;
  bool owned = true;
};
TarnelResult<TemporaryFile> create_temporary_beside(const std::string& target);

// A unique name for such a file, for writers that create it through another
// file system.
std::string temporary_name_beside(const std::string& target);

// Removes every registered file, once the files that other threads are
// making exist (waiting at most two seconds). Async-signal-safe: it reads
// the list and calls nanosleep(2), lstat(2) and unlink(2). A registration
// after it began waits for the program's end, so it is the last thing a
// process does.
void remove_registered_temporary_files() noexcept;

}  // namespace tarnel
