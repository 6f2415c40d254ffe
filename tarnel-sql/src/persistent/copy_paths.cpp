#include "persistent/copy_paths.hpp"

#include <sys/stat.h>

#include <duckdb.hpp>

#include <filesystem>

#include <tarnel/io/leftover_temporaries.hpp>

namespace tarnel::sql {

CopyPaths::CopyPaths(std::string target, std::shared_ptr<MadeFolders> folders, bool places_at_commit)
    : target_(std::move(target)), folders_(std::move(folders)), places_at_commit_(places_at_commit) {}

CopyPaths::~CopyPaths() {
  if (failed_) remove_what_was_written();
}

void CopyPaths::register_path(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (!files_.try_emplace(path).second) {
    failed_ = true;
    throw duckdb::IOException("Failed to create Tarnel file: two partitions of the COPY map to one path, " + path);
  }
}

void CopyPaths::unregister_unmade(const std::string& path) {
  std::lock_guard lock(mutex_);
  const auto found = files_.find(path);
  if (found != files_.end() && !found->second) files_.erase(found);
}

void CopyPaths::committed(const std::string& path, const PlacedFile& placed) {
  std::lock_guard lock(mutex_);
  files_[path] = placed;
}

void CopyPaths::written(const std::string& path) {
  std::lock_guard lock(mutex_);
  written_.insert(path);
}

bool CopyPaths::wrote(const std::string& path) {
  std::lock_guard lock(mutex_);
  return written_.count(path) != 0;
}

void CopyPaths::failed() {
  std::lock_guard lock(mutex_);
  failed_ = true;
}

void CopyPaths::place_at_commit(const std::string& path, std::unique_ptr<OutputFile> file) {
  std::lock_guard lock(mutex_);
  pending_.emplace_back(path, std::move(file));
}

void CopyPaths::place_pending() {
  std::vector<std::pair<std::string, std::unique_ptr<OutputFile>>> pending;
  {
    std::lock_guard lock(mutex_);
    pending.swap(pending_);
  }
  for (auto& [path, file] : pending) {
    if (std::optional<std::string> failure = file->place()) {
      failed();
      throw duckdb::IOException(*failure);
    }
    if (std::optional<PlacedFile> placed = file->placed()) committed(path, *placed);
  }
}

void CopyPaths::remove_leftovers_in_folder_of(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  {
    std::lock_guard lock(mutex_);
    if (!cleared_.insert(folder).second) return;
  }
  // One the COPY made holds nothing of a writer before it.
  if (!folders_->made(folder)) remove_leftovers_in(folder);
}

bool CopyPaths::remake_folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string folder = path.substr(0, slash);
  struct stat st {};
  if (!at_or_below(target_, folder) || ::stat(folder.c_str(), &st) == 0) return false;
  return folders_->make_missing(target_, folder);
}

void CopyPaths::remove_what_was_written() noexcept {
  for (const auto& [path, placed] : files_) {
    if (placed && !placed->replaced) remove_if_same_file(path, placed->file);
  }
  folders_->remove_empty_under(target_);
}

}  // namespace tarnel::sql
