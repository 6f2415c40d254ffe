#include "persistent/copy_paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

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

// The folders under `target` that a partition's path may run through. DuckDB
// names each one `column=value`, so a folder without '=' in its name is
// neither one nor entered: a COPY into a folder that holds other things
// does not walk all of them.
std::unordered_set<std::string> partition_folders_under(const std::string& target) {
  namespace fs = std::filesystem;
  std::unordered_set<std::string> folders;
  std::error_code error;
  fs::recursive_directory_iterator entry(target, fs::directory_options::skip_permission_denied, error);
  for (; !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    std::error_code unknown;  // a link to nothing, say: not a folder, and the walk goes on
    const bool partition =
        entry->is_directory(unknown) && entry->path().filename().string().find('=') != std::string::npos;
    if (partition) {
      folders.insert(entry->path().string());
    } else {
      entry.disable_recursion_pending();
    }
  }
  return folders;
}

}  // namespace

CopyPaths::CopyPaths(std::string target)
    : target_(without_trailing_slashes(std::move(target))),
      target_existed_(exists(target_)),
      folders_before_(partition_folders_under(target_)) {}

CopyPaths::~CopyPaths() {
  if (failed_) remove_what_was_written();
}

void CopyPaths::register_path(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (!files_.try_emplace(path).second) {
    failed_ = true;
    throw duckdb::IOException("Failed to create Tarnel file: two partitions of the COPY map to one path, " + path);
  }
  // The folders between the target and the file, made for it by DuckDB
  // unless they were there before the COPY.
  const std::string under = target_ + "/";
  if (path.compare(0, under.size(), under) != 0) return;
  for (size_t slash = path.rfind('/'); slash >= under.size(); slash = path.rfind('/', slash - 1)) {
    std::string folder = path.substr(0, slash);
    // A folder known, or there before, has the folders above it known or there before too.
    if (folders_before_.contains(folder) || !folders_.insert(std::move(folder)).second) break;
  }
}

void CopyPaths::committed(const std::string& path, const PlacedFile& placed) {
  std::lock_guard lock(mutex_);
  files_[path] = placed;
}

void CopyPaths::failed() {
  std::lock_guard lock(mutex_);
  failed_ = true;
}

void CopyPaths::remove_what_was_written() noexcept {
  for (const auto& [path, placed] : files_) {
    if (placed && !placed->replaced) remove_if_same_file(path, placed->file);
  }
  // The deepest first; a folder that still holds anything stays.
  for (const std::string& folder : folders_) (void)::rmdir(folder.c_str());
  if (!target_existed_) (void)::rmdir(target_.c_str());
}

}  // namespace tarnel::sql
