#include "persistent/copy_paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <duckdb.hpp>

#include <algorithm>

namespace tarnel::sql {
namespace {

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

CopyPaths::CopyPaths(std::string target)
    : target_(without_trailing_slashes(std::move(target))), target_existed_(exists(target_)) {}

CopyPaths::~CopyPaths() {
  if (failed_) remove_what_was_written();
}

void CopyPaths::register_path(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (!seen_.insert(path).second) {
    failed_ = true;
    throw duckdb::IOException("Failed to create Tarnel file: two partitions of the COPY map to one path, " + path);
  }
  Registered registered{path};
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    registered.existed = true;
    registered.device = st.st_dev;
    registered.inode = st.st_ino;
  }
  files_.push_back(std::move(registered));
  // The folders between the target and the file: made for it by DuckDB, or
  // there before (and then not emptied by the removal of what was written).
  const std::string under = target_ + "/";
  if (path.compare(0, under.size(), under) != 0) return;
  for (size_t slash = path.rfind('/'); slash >= under.size(); slash = path.rfind('/', slash - 1)) {
    std::string folder = path.substr(0, slash);
    if (!folders_seen_.insert(folder).second) break;  // and so the folders above it
    folders_.push_back(std::move(folder));
  }
}

void CopyPaths::failed() {
  std::lock_guard lock(mutex_);
  failed_ = true;
}

void CopyPaths::remove_what_was_written() noexcept {
  for (const Registered& file : files_) {
    struct stat st {};
    if (::lstat(file.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (file.existed && st.st_dev == file.device && st.st_ino == file.inode) continue;  // not replaced
    (void)::unlink(file.path.c_str());
  }
  // The deepest first; a folder that still holds anything stays.
  std::sort(folders_.begin(), folders_.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& folder : folders_) (void)::rmdir(folder.c_str());
  if (!target_existed_) (void)::rmdir(target_.c_str());
}

}  // namespace tarnel::sql
