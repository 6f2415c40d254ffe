#include "persistent/copy_paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <duckdb.hpp>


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
  const auto [file, made] = files_.try_emplace(path);
  if (!made) {
    failed_ = true;
    throw duckdb::IOException("Failed to create Tarnel file: two partitions of the COPY map to one path, " + path);
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) file->second = Before{true, st.st_dev, st.st_ino};
  // The folders between the target and the file: made for it by DuckDB, or
  // there before (and then not emptied by the removal of what was written).
  const std::string under = target_ + "/";
  if (path.compare(0, under.size(), under) != 0) return;
  for (size_t slash = path.rfind('/'); slash >= under.size(); slash = path.rfind('/', slash - 1)) {
    if (!folders_.insert(path.substr(0, slash)).second) break;  // and so the folders above it
  }
}

void CopyPaths::failed() {
  std::lock_guard lock(mutex_);
  failed_ = true;
}

void CopyPaths::remove_what_was_written() noexcept {
  for (const auto& [path, before] : files_) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (before.existed && st.st_dev == before.device && st.st_ino == before.inode) continue;  // not replaced
    (void)::unlink(path.c_str());
  }
  // The deepest first; a folder that still holds anything stays.
  for (const std::string& folder : folders_) (void)::rmdir(folder.c_str());
  if (!target_existed_) (void)::rmdir(target_.c_str());
}

}  // namespace tarnel::sql
