#pragma once
// A COPY onto an existing file: DuckDB has the copy function write
// `tmp_<name>` beside the file, then removes the file and moves
// `tmp_<name>` onto it. Two such COPYs at once, of one process or of two,
// shared that name with nothing to keep them apart: one renamed its file
// onto `tmp_<name>` after the other had, and removed the file that the
// other had just moved into place.
//
// The COPY claims `tmp_<name>` (ClaimedFile) when DuckDB opens its file and
// holds it until DuckDB's move of it is done, writing the file beside it
// under a hidden name: a second COPY fails at once naming the name, and
// never truncates or replaces the first one's file; a DuckDB writer, which
// cuts the name's file to nothing before it asks for the lock, finds nothing
// there to lose. The file system that serves a COPY's paths
// (copy_folder_file_system.hpp) turns DuckDB's removal and move into the
// one rename, so that the name always gives the old file or the new one,
// made once DuckDB has made its answer: a COPY that fails after its move
// leaves the old file. In a transaction that the caller began, which
// commits after the COPY's query, the rename is made as DuckDB asks.
// When the target is a link, the name claimed is `tmp_<name>` beside the
// file that the link names, and the move goes onto that file: the link
// stays a link.

#include <memory>
#include <optional>
#include <string>

#include <tarnel/error/error.hpp>
#include <tarnel/io/claimed_file.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/std_file.hpp>

#include "persistent/copy_folder_file_system.hpp"

namespace tarnel::sql {

class TmpFileClaim {
 public:
  // Whether `path`, which DuckDB hands a COPY's file, is its `tmp_<name>`.
  static bool names_tmp_file(const std::string& path);

  // Whether the file that `tmp_path` is to replace is on the local file
  // system, where no file can be made beside it to learn so (/proc/self/fd).
  static bool target_is_here(const std::string& tmp_path);

  // The claim of `tmp_path` (DuckDB's `tmp_<name>`) for a COPY onto the
  // file DuckDB moves it to. A target written in place (output_target.hpp)
  // holds no name: it is written as it is, and DuckDB's move of it is done
  // already. A target the process may not write is refused now, and the
  // temporaries that killed writers of it and of its `tmp_<name>` left
  // beside them are removed.
  // `moves_at_commit`: DuckDB's move is made by `place`, else at once.
  static TarnelResult<std::shared_ptr<TmpFileClaim>> claim(const std::string& tmp_path, bool moves_at_commit);
  // For a COPY onto `target` that holds no `tmp_<name>` (onto a new name,
  // or with USE_TMP_FILE false): removes the empty `tmp_<name>` that a
  // killed COPY onto it (or onto a link to it) left, and that one's
  // temporaries.
  static void remove_left_over_of(const std::string& target);
  ~TmpFileClaim();
  TmpFileClaim(const TmpFileClaim&) = delete;
  TmpFileClaim& operator=(const TmpFileClaim&) = delete;

  // The writer of the claimed file; its errors name the target.
  TarnelResult<std::unique_ptr<LocalFileWrite>> writer(RuntimeHandle runtime) const;
  // The file is complete and synced: DuckDB may move it.
  void committed();
  // Once DuckDB has asked for the move, the move itself, made when nothing
  // that may fail is left of the query; the failure's message.
  std::optional<std::string> place();

  // For DuckDB's removal of a target before its move: whether a committed
  // claim's move is to replace `path`, which then stays until it does.
  static bool replaced_by_a_move(const std::string& path);
  // DuckDB's move of `source` onto `target`, taken on (to be made by
  // `place`, or made now) when `source` is a claim's: whether it was. One of
  // a claim not committed or onto another target, or a failed move, throws
  // DuckDB's IOException naming the target.
  static bool moved(const std::string& source, const std::string& target);

 private:
  // The move asked for, under the claims' lock; the failure's message.
  std::optional<std::string> move();

  TmpFileClaim(std::string tmp_path, std::string target, std::string file, std::unique_ptr<ClaimedFile> claimed,
               bool moves_at_commit);

  const std::string tmp_path_;  // as DuckDB names it
  const std::string target_;    // what DuckDB moves it onto
  const std::string file_;      // the file that takes its place: the target, or the file its link names
  std::unique_ptr<ClaimedFile> claimed_;  // none when written in place
  // DuckDB's calls for both paths come to the file system that sees them.
  CopyFolderClaim served_tmp_;
  CopyFolderClaim served_target_;
  bool committed_ = false;
  bool move_asked_ = false;
  const bool moves_at_commit_;
};

}  // namespace tarnel::sql
