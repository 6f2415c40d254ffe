#pragma once
// The paths one COPY writes. DuckDB names a partition's folder by the text
// of its values, and NULL and the string 'NULL' print alike ("s=NULL"): two
// partitions can be handed one path, and one's file would replace the
// other's without a word. A COPY never replaces a file it wrote itself:
// each path is registered where its file is first made, and a path met
// twice fails the COPY, naming it.
//
// A COPY that fails removes what it wrote itself, and only that. When the
// last of its states goes (after its writers have ended), each file it
// committed is removed while its path still gives that file (not one that
// another COPY or the user has put there since), unless the commit took
// the place of an earlier file: removing it then would leave neither, and it
// stays, as DuckDB's own writers leave what they replaced. Then the folders
// under the target that were not there when the COPY began and are left
// empty are removed, and the target itself if it was not there either.

#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "persistent/output_file.hpp"

namespace tarnel::sql {

class CopyPaths {
 public:
  // `target` is the COPY's path: its file, or the folder of its files.
  explicit CopyPaths(std::string target);
  CopyPaths(const CopyPaths&) = delete;
  CopyPaths& operator=(const CopyPaths&) = delete;
  ~CopyPaths();

  // Throws DuckDB's IOException naming `path` when the COPY has made it already.
  void register_path(const std::string& path);
  // The file at the registered `path` is in place.
  void committed(const std::string& path, const PlacedFile& placed);
  // The COPY failed: one of its files failed or was dropped unfinished.
  void failed();

 private:
  // The longer path first: a folder before the folders above it.
  struct DeeperFirst {
    bool operator()(const std::string& a, const std::string& b) const {
      return a.size() != b.size() ? a.size() > b.size() : a < b;
    }
  };

  // Without allocating: it runs from the destructor.
  void remove_what_was_written() noexcept;

  const std::string target_;
  const bool target_existed_;
  // The partition folders under the target when the COPY began: none of
  // them is the COPY's to remove.
  const std::unordered_set<std::string> folders_before_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::optional<PlacedFile>> files_;  // what each commit put in place
  std::set<std::string, DeeperFirst> folders_;  // made under the target for the files, by the COPY's start
  bool failed_ = false;
};

}  // namespace tarnel::sql
