#include "persistent/tmp_file_claim.hpp"

#include <sys/stat.h>

#include <duckdb.hpp>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <tarnel/io/leftover_temporaries.hpp>
#include <tarnel/io/output_target.hpp>
#include <tarnel/io/replaced_file.hpp>

namespace tarnel::sql {
namespace {

constexpr std::string_view kTmpPrefix = "tmp_";

// The claims of the process. DuckDB's threads may still ask while the
// program ends: never destroyed.
struct Claims {
  std::mutex mutex;
  std::vector<TmpFileClaim*> all;
};

Claims& claims() {
  static auto* all = new Claims();
  return *all;
}

// DuckDB joins the folder and the name its own way; a path is compared as
// what it names.
bool same_path(const std::string& a, const std::string& b) {
  return std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal();
}

// `name` beside `file`, in its folder.
std::string beside(const std::string& file, const std::string& name) {
  return (std::filesystem::path(file).parent_path() / name).string();
}

// The target as DuckDB makes it from the name it handed over.
std::string target_of(const std::string& tmp_path) {
  return beside(tmp_path, std::filesystem::path(tmp_path).filename().string().substr(kTmpPrefix.size()));
}

}  // namespace

bool TmpFileClaim::names_tmp_file(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  return name.size() > kTmpPrefix.size() && name.starts_with(kTmpPrefix);
}

bool TmpFileClaim::target_is_here(const std::string& tmp_path) {
  struct stat there {};
  return ::lstat(target_of(tmp_path).c_str(), &there) == 0;
}

TarnelResult<std::shared_ptr<TmpFileClaim>> TmpFileClaim::claim(const std::string& tmp_path, bool moves_at_commit) {
  std::string target = target_of(tmp_path);
  TN_ASSIGN_OR_RETURN(OutputTarget where, resolve_output_target(target));
  // Written where it is, and never moved: no other writer's file is at stake.
  if (where.kind == OutputTarget::Kind::InPlace) {
    return std::shared_ptr<TmpFileClaim>(new TmpFileClaim(tmp_path, target, target, nullptr, moves_at_commit));
  }
  TN_TRY(file_to_replace(where.path, target));
  const std::string name =
      where.path == target ? tmp_path
                           : beside(where.path, std::string(kTmpPrefix) +
                                                    std::filesystem::path(where.path).filename().string());
  // What killed writers of the file and of the name left beside them, in
  // one look at their folder.
  remove_leftovers_beside({where.path, name});
  TarnelResult<std::unique_ptr<ClaimedFile>> claimed = ClaimedFile::claim(name);
  if (!claimed.ok()) return about_target(target, claimed.error());
  return std::shared_ptr<TmpFileClaim>(
      new TmpFileClaim(tmp_path, std::move(target), std::move(where.path), std::move(claimed).value(), moves_at_commit));
}

void TmpFileClaim::remove_left_over_of(const std::string& target) {
  // Beside the file a link names, where the claim of a COPY onto the link
  // takes the name; a target written in place has none.
  TarnelResult<OutputTarget> where = resolve_output_target(target);
  if (!where.ok() || where->kind == OutputTarget::Kind::InPlace) return;
  ClaimedFile::remove_left_over(
      beside(where->path, std::string(kTmpPrefix) + std::filesystem::path(where->path).filename().string()));
}

TmpFileClaim::TmpFileClaim(std::string tmp_path, std::string target, std::string file,
                           std::unique_ptr<ClaimedFile> claimed, bool moves_at_commit)
    : tmp_path_(std::move(tmp_path)),
      target_(std::move(target)),
      file_(std::move(file)),
      claimed_(std::move(claimed)),
      served_tmp_(tmp_path_),
      served_target_(target_),
      moves_at_commit_(moves_at_commit) {
  std::lock_guard lock(claims().mutex);
  claims().all.push_back(this);
}

TmpFileClaim::~TmpFileClaim() {
  std::lock_guard lock(claims().mutex);
  std::erase(claims().all, this);
}

TarnelResult<std::unique_ptr<LocalFileWrite>> TmpFileClaim::writer(RuntimeHandle runtime) const {
  if (!claimed_) return LocalFileWrite::create(target_, std::move(runtime));
  return LocalFileWrite::into(*claimed_, target_, std::move(runtime));
}

void TmpFileClaim::committed() {
  std::lock_guard lock(claims().mutex);
  committed_ = true;
}

std::optional<std::string> TmpFileClaim::place() {
  std::lock_guard lock(claims().mutex);
  return move();
}

std::optional<std::string> TmpFileClaim::move() {
  if (!std::exchange(move_asked_, false)) return std::nullopt;
  committed_ = false;
  if (!claimed_) return std::nullopt;
  TarnelResult<void> moved = claimed_->move_onto(file_);
  if (!moved.ok()) return fmt::format("Could not move the file written onto \"{}\": {}", target_, moved.error());
  return std::nullopt;
}

bool TmpFileClaim::replaced_by_a_move(const std::string& path) {
  std::lock_guard lock(claims().mutex);
  return std::any_of(claims().all.begin(), claims().all.end(),
                     [&](const TmpFileClaim* claim) { return claim->committed_ && same_path(claim->target_, path); });
}

bool TmpFileClaim::moved(const std::string& source, const std::string& target) {
  std::lock_guard lock(claims().mutex);
  for (TmpFileClaim* claim : claims().all) {
    if (!same_path(claim->tmp_path_, source)) continue;
    // What is at the claimed name is no file written: never moved.
    if (!claim->committed_ || !same_path(claim->target_, target)) {
      throw duckdb::IOException(
          fmt::format("Could not move the file written onto \"{}\": \"{}\" holds none for it", target, source));
    }
    // Made once DuckDB has made its answer (CopyPaths::place_pending), in a
    // transaction of the COPY's own; in one the caller began, now.
    claim->move_asked_ = true;
    if (!claim->moves_at_commit_) {
      if (std::optional<std::string> failure = claim->move()) throw duckdb::IOException(*failure);
    }
    return true;
  }
  return false;
}

}  // namespace tarnel::sql
