#pragma once
// What a writer killed by SIGKILL leaves: the temporary files it made beside
// its targets (temporary_files.hpp), which nothing of its own removes any
// more. A later writer beside the same target, or into the same folder,
// removes them, and only them: a temporary is left over when the process
// its name gives is gone and no process holds a lock on it (a claimed
// file's writer holds one for as long as it writes: claimed_file.hpp). A
// process id taken since by another process keeps the file, never the
// other way round. Nor is a file that is read, whatever its name: a killed
// COPY leaves its whole file under such a name, and a query may read it to
// save its rows. A file that a reader of this process names is kept
// (`KeptFromCleanUp`), and so is one that any process holds open: the
// kernel grants a write lease (F_SETLEASE) only on a file that no other
// descriptor holds, and where it cannot say (a file system without leases),
// the file stays.

#include <functional>
#include <string>
#include <vector>

namespace tarnel {

// Removes the temporary file at `path` when it is left over; whether it
// did. A name that no temporary of ours has is never touched.
bool remove_if_left_over(const std::string& path);

// Removes the leftover temporaries beside `target` that were made for it,
// under its name.
void remove_leftovers_beside(const std::string& target);
// The same for each of `targets`, all in one folder, in one listing of it.
void remove_leftovers_beside(const std::vector<std::string>& targets);

// Removes the leftover temporary folders beside `target` that were made for
// it, under its name (temporary_folder.hpp), with the files in them: those
// whose maker is gone and on which no process holds a lock.
void remove_left_over_folders_beside(const std::string& target);

// Removes the leftover temporaries in `folder`, of whatever target.
void remove_leftovers_in(const std::string& folder);

// While it lives, no clean-up above removes a file that `reads` says is read
// (asked with the path the clean-up would remove).
class KeptFromCleanUp {
 public:
  explicit KeptFromCleanUp(std::function<bool(const std::string& path)> reads);
  ~KeptFromCleanUp();
  KeptFromCleanUp(const KeptFromCleanUp&) = delete;
  KeptFromCleanUp& operator=(const KeptFromCleanUp&) = delete;

  bool keeps(const std::string& path) const { return reads_(path); }

 private:
  const std::function<bool(const std::string&)> reads_;
};

// Keeps the file that `path` names now, under whatever name the clean-up
// finds it (known by device and inode; nothing when it names none).
KeptFromCleanUp keep_from_clean_up(const std::string& path);

}  // namespace tarnel
