#pragma once
// A file name held by one writer at a time, of this process or any other,
// from before its first byte until the file is moved onto its target (or
// given up): an open-file-description lock on an empty file at the name,
// taken before the file has the name, so that a second writer is refused at
// once and never truncates or replaces a first one's file. A file left at
// the name by a writer that is gone (killed) holds no lock and is empty: it
// is replaced, not written into, as another name may be a hard link to it.
// A file with bytes there that no writer holds is another writer's, done
// writing it and about to move it (DuckDB's own writers let go of the name
// before their move): the claim fails and never touches it.
//
// The bytes go to a hidden file of their own beside the name, never to the
// file at the name: a writer that opens the name before it asks for the
// lock (DuckDB's own cut it to nothing) finds nothing there to lose.

#include <memory>
#include <string>

#include <tarnel/error/error.hpp>

#include "tarnel/io/file_inode.hpp"
#include "tarnel/io/temporary_files.hpp"

namespace tarnel {

class ClaimedFile {
 public:
  // `path` held by the caller, with an empty file to write beside it.
  // Another writer holding the name fails it with "Could not set lock on
  // file "{path}": another writer holds it" (kind Io), a file with bytes
  // there with "{path}: holds another writer's file, left as it is". The
  // temporaries that killed writers of the name left beside it are the
  // caller's to remove (leftover_temporaries.hpp), in the one listing that
  // finds those of the file it moves onto.
  static TarnelResult<std::unique_ptr<ClaimedFile>> claim(const std::string& path);
  // Removes what a killed writer of `path` left: an empty file at it that no
  // writer holds, and its temporaries beside it.
  static void remove_left_over(const std::string& path);
  // Not moved: the file written and the name are removed, then let go.
  ~ClaimedFile();
  ClaimedFile(const ClaimedFile&) = delete;
  ClaimedFile& operator=(const ClaimedFile&) = delete;

  // The file to write, open for reading and writing as long as the claim lives.
  int fd() const { return written_.fd; }
  const std::string& written_path() const { return written_.path; }
  // The name held.
  const std::string& path() const { return path_; }

  // Renames the file written onto `target`, replacing what is there at
  // once, with that file's permission bits and owner (replaced_file.hpp),
  // and lets go of the name; refused when the file written no longer has
  // its name, or when the process may not write the file at `target`.
  TarnelResult<void> move_onto(const std::string& target);

 private:
  ClaimedFile(int held_fd, std::string path, FileInode held, TemporaryFileRegistration at_name, TemporaryFile written)
      : held_fd_(held_fd),
        path_(std::move(path)),
        held_(held),
        at_name_(std::move(at_name)),
        written_(std::move(written)) {}
  // Removes the name while it gives the held file, then lets go of it.
  void let_go();

  int held_fd_;  // the lock
  std::string path_;
  FileInode held_;  // the file at the name while it is held
  TemporaryFileRegistration at_name_;  // removed on an ending signal until let go
  TemporaryFile written_;  // the claim's until moved; its registration removes it on an ending signal
};

}  // namespace tarnel
