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
// OVERWRITE never removes a file that the COPY's own query reads (DuckDB
// removes the target's content before the query reads a row, and a file
// opened again by its name would be gone): the COPY fails at the first
// removal, before any, naming the target and the file. That holds of the
// target itself, which DuckDB removes where it is a file and a folder is to
// be made there, and of a file read under another path (a second mount,
// /proc, a hard link): the files below the target are compared with those
// read by device and inode too. A temporary file
// that a killed writer left below the target is removed as DuckDB lists the
// target's content (leftover_temporaries.hpp), so that it neither counts as
// a file of the folder nor is read.
//
// It serves the `tmp_<name>` that a COPY onto an existing file claims too,
// and turns DuckDB's removal of the file and move of `tmp_<name>` onto it
// into one rename (tmp_file_claim.hpp).

#include <duckdb.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <tarnel/io/leftover_temporaries.hpp>

#include "read_tarnel/statement_reads.hpp"

namespace tarnel::sql {

// Registers the file system in `db`, before any COPY is bound there.
void register_copy_folder_file_system(duckdb::DatabaseInstance& db);

// While it lives, the paths at and below `target` are served by the file
// system, in every database of the process that has it.
// `reads` are the files that the COPY's query reads.
class CopyFolderClaim {
 public:
  explicit CopyFolderClaim(std::string target, std::shared_ptr<const read_tarnel::FilesRead> reads = nullptr);
  ~CopyFolderClaim();
  CopyFolderClaim(const CopyFolderClaim&) = delete;
  CopyFolderClaim& operator=(const CopyFolderClaim&) = delete;

  const std::string& target() const { return target_; }
  // A file that the query reads and that `path` names.
  std::optional<std::string> read_at(const std::string& path) const;
  // A file that the query reads at or below the target, looked for once.
  const std::optional<std::string>& read_below() const;

 private:
  const std::string target_;
  const std::shared_ptr<const read_tarnel::FilesRead> reads_;
  const std::unique_ptr<KeptFromCleanUp> kept_;  // none when nothing is read
  mutable std::once_flag looked_;
  mutable std::optional<std::string> read_below_;
};

}  // namespace tarnel::sql
