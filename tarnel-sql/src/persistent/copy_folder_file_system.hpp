#pragma once
// DuckDB makes a partitioned COPY's folders (the target, one per partition
// value) through its file system, and only those it does not find. To know
// which of them a COPY made itself, the paths at and below the target of
// every bound COPY are served by a local file system of our own, DuckDB's
// own but for its mkdir: a folder that its mkdir makes is recorded among
// those the calling query made (copy_query.hpp), one it finds is not. A file
// system registered in DuckDB later that serves such a path keeps it:
// DuckDB asks the last registered first.
//
// Another COPY that fails may remove a folder it made between DuckDB's look
// and its mkdir of a folder below: what is missing from the target down is
// then made again, as the calling query's own.
//
// DuckDB's OVERWRITE lists the target's content and removes each file it
// finds. Below the target this file system lists a symbolic link as a file
// (not as the folder it points to, which DuckDB would go into) and removes a
// name without going through a link on the way, as `rm -r` would: a link is
// removed as a link, and what it points to stays. The target itself, named by
// the user, is followed where it is a link: the COPY writes through it. A
// glob below the target (a read, the COPY's own query's too) lists as
// DuckDB's own does, through links.
//
// It serves the `tmp_<name>` that a COPY onto an existing file claims too,
// and turns DuckDB's removal of the file and move of `tmp_<name>` onto it
// into one rename (tmp_file_claim.hpp).

#include <duckdb.hpp>

#include <string>

namespace tarnel::sql {

// Registers the file system in `db`, before any COPY is bound there.
void register_copy_folder_file_system(duckdb::DatabaseInstance& db);

// While it lives, the paths at and below `target` are served by the file
// system, in every database of the process that has it.
class CopyFolderClaim {
 public:
  explicit CopyFolderClaim(std::string target);
  ~CopyFolderClaim();
  CopyFolderClaim(const CopyFolderClaim&) = delete;
  CopyFolderClaim& operator=(const CopyFolderClaim&) = delete;

  const std::string& target() const { return target_; }

 private:
  const std::string target_;
};

}  // namespace tarnel::sql
