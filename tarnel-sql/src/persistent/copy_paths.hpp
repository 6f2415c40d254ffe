#pragma once
// The paths one execution of a COPY writes. DuckDB names a partition's
// folder by the text of its values, and NULL and the string 'NULL' print
// alike ("s=NULL"): two partitions can be handed one path, and one's file
// would replace the other's without a word. A COPY never replaces a file it
// wrote itself: each path is registered where its file is first made, and a
// path met twice fails the COPY, naming it.
//
// A COPY that fails removes what it wrote itself, and only that. When the
// last of its states goes (after its writers have ended), each file it
// committed is removed while its path still gives that file (not one that
// another COPY or the user has put there since), unless the commit took
// the place of an earlier file: removing it then would leave neither, and it
// stays, as DuckDB's own writers leave what they replaced. Then the folders
// at and below the target that its own mkdir made (made_folders.hpp) and
// that are left empty are removed.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "persistent/made_folders.hpp"
#include "persistent/output_file.hpp"

namespace tarnel::sql {

class CopyPaths {
 public:
  // `target` is the COPY's path, without trailing slashes: its file, or the
  // folder of its files; `folders` those that the COPY's query made.
  // `places_at_commit`: the COPY runs in a transaction of its own, whose
  // commit comes after DuckDB has made the COPY's answer.
  CopyPaths(std::string target, std::shared_ptr<MadeFolders> folders, bool places_at_commit);
  CopyPaths(const CopyPaths&) = delete;
  CopyPaths& operator=(const CopyPaths&) = delete;
  ~CopyPaths();

  // Throws DuckDB's IOException naming `path` when the COPY has made it already.
  void register_path(const std::string& path);
  // `path`, registered, was refused before its file began: DuckDB may open it
  // again on another thread, which then fails by the same cause, not as a
  // second file at one path.
  void unregister_unmade(const std::string& path);
  // The file at the registered `path` is in place.
  void committed(const std::string& path, const PlacedFile& placed);
  // The file at the registered `path` is written, whether in place yet or not.
  void written(const std::string& path);
  // Whether a file was written at `path`: DuckDB opens a partition's file
  // that continues one kept for the partition, and none is made there.
  bool wrote(const std::string& path);
  // The COPY failed: one of its files failed or was dropped unfinished.
  void failed();

  // Whether the file of a COPY of one file waits for `place_pending`: in a
  // transaction that the caller began (BEGIN), nothing commits once the
  // COPY has ended, and the file goes in place as the COPY ends.
  bool places_at_commit() const { return places_at_commit_; }
  // The committed file at the registered `path` goes in place only when the
  // query's transaction commits, after DuckDB has made its answer: a COPY of
  // one file that reports failure never leaves its file in place of the
  // earlier one. Dropped unplaced, it is removed.
  void place_at_commit(const std::string& path, std::unique_ptr<OutputFile> file);
  // Puts those files in place; the first that cannot be fails the COPY,
  // with DuckDB's IOException.
  void place_pending();

  // Removes what killed writers left in the folder of `path` (their
  // temporaries), once a COPY, where the folder was there before it.
  void remove_leftovers_in_folder_of(const std::string& path);

  // When the folder of `path`, below the target, is gone (another COPY that
  // failed removed the folders it made, this COPY's among them, before its
  // file was made there), makes it again as this COPY's own; whether it did.
  bool remake_folder_of(const std::string& path);

 private:
  // Without allocating: it runs from the destructor.
  void remove_what_was_written() noexcept;

  const std::string target_;
  const std::shared_ptr<MadeFolders> folders_;
  const bool places_at_commit_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::optional<PlacedFile>> files_;  // what each commit put in place
  std::unordered_set<std::string> written_;
  std::unordered_set<std::string> cleared_;  // folders rid of leftovers
  std::vector<std::pair<std::string, std::unique_ptr<OutputFile>>> pending_;  // placed at the commit
  bool failed_ = false;
};

}  // namespace tarnel::sql
