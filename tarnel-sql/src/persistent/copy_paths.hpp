#pragma once
// The paths one COPY writes. DuckDB names a partition's folder by the text
// of its values, and NULL and the string 'NULL' print alike ("s=NULL"): two
// partitions can be handed one path, and one's file would replace the
// other's without a word. A COPY never replaces a file it wrote itself:
// each path is registered where its file is first made, and a path met
// twice fails the COPY, naming it.
//
// A COPY that fails leaves nothing of it behind. When the last of its
// states goes (after its writers have ended), the files it committed are
// removed, then the folders under the target that are left empty, then the
// target itself if the COPY made it. A file that stood at a path before the
// COPY, and that the COPY did not replace, stays.

#include <sys/types.h>

#include <mutex>
#include <string>
#include <set>
#include <unordered_map>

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
  // The COPY failed: one of its files failed or was dropped unfinished.
  void failed();

 private:
  // What stood at a registered path when its file was made.
  struct Before {
    bool existed = false;
    dev_t device = 0;
    ino_t inode = 0;
  };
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
  std::mutex mutex_;
  std::unordered_map<std::string, Before> files_;
  std::set<std::string, DeeperFirst> folders_;  // under the target, above the files
  bool failed_ = false;
};

}  // namespace tarnel::sql
