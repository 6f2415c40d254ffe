#include "persistent/copy_folder_file_system.hpp"

#include <duckdb/common/file_opener.hpp>
#include <duckdb/common/local_file_system.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include <tarnel/io/leftover_temporaries.hpp>

#include "local_path.hpp"
#include "persistent/copy_query.hpp"
#include "persistent/made_folders.hpp"
#include "persistent/unlink_below.hpp"
#include "persistent/tmp_file_claim.hpp"

namespace tarnel::sql {
namespace {

// The targets of the COPYs bound in the process. DuckDB asks for every path
// it touches: while no COPY is bound, one load answers.
class ClaimedTargets {
 public:
  void add(const CopyFolderClaim& claim) {
    std::lock_guard lock(mutex_);
    claims_.push_back(&claim);
    count_.fetch_add(1, std::memory_order_release);
  }
  void remove(const CopyFolderClaim& claim) {
    std::lock_guard lock(mutex_);
    claims_.erase(std::find(claims_.begin(), claims_.end(), &claim));
    count_.fetch_sub(1, std::memory_order_release);
  }
  // The nearest claimed target at or above `path`.
  std::optional<std::string> target_of(const std::string& path) {
    if (count_.load(std::memory_order_acquire) == 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    std::optional<std::string> nearest;
    for (const CopyFolderClaim* claim : claims_) {
      const std::string& target = claim->target();
      if (at_or_below(target, path) && (!nearest || target.size() > nearest->size())) nearest = target;
    }
    return nearest;
  }
  // A file that the query of a COPY onto `target` reads and that removing
  // `path` takes away: the target itself, when it is the file, or any file
  // at or below it, as OVERWRITE removes them all.
  std::optional<std::string> read_removed(const std::string& target, const std::string& path) {
    std::lock_guard lock(mutex_);
    for (const CopyFolderClaim* claim : claims_) {
      if (claim->target() != target) continue;
      if (std::optional<std::string> read = path == target ? claim->read_at(path) : claim->read_below()) return read;
    }
    return std::nullopt;
  }

 private:
  std::atomic<size_t> count_{0};
  std::mutex mutex_;
  std::vector<const CopyFolderClaim*> claims_;
};

// Never destroyed: DuckDB's threads may still ask while the program ends.
ClaimedTargets& claimed_targets() {
  static auto* targets = new ClaimedTargets();
  return *targets;
}

// Named as DuckDB's local file system is, which it is to everything that
// asks (the COPY's look for a local target among them). DuckDB joins the
// COPY's paths onto its target as the statement spells it: a local file URL
// is taken as the path it names, as the targets are.
class CopyFolderFileSystem final : public duckdb::LocalFileSystem {
 public:
  bool CanHandleFile(const std::string& path) override {
    return claimed_targets().target_of(local_path(path)).has_value();
  }

  void CreateDirectory(const std::string& spelled, duckdb::optional_ptr<duckdb::FileOpener> opener) override {
    const std::string directory = local_path(spelled);
    if (duckdb::optional_ptr<duckdb::ClientContext> context = duckdb::FileOpener::TryGetClientContext(opener)) {
      const std::shared_ptr<MadeFolders> made = CopyQuery::of(*context)->made_folders();
      if (made->make(directory)) return;
      if (errno == ENOENT) {
        const std::optional<std::string> target = claimed_targets().target_of(directory);
        if (target && *target != directory && made->make_missing(*target, directory)) return;
      }
    }
    // Found there, or DuckDB's own error for why it cannot be made.
    duckdb::LocalFileSystem::CreateDirectory(directory, opener);
  }

  // OVERWRITE removes every file that DuckDB's listing finds below the
  // target, where DuckDB's own lists a link to a folder as that folder and
  // goes on into it: a link is listed as a file here, which is removed as a
  // link. A glob lists through `globbing_` instead.
  bool ListFilesExtended(const std::string& spelled, const std::function<void(duckdb::OpenFileInfo&)>& callback,
                         duckdb::optional_ptr<duckdb::FileOpener> opener) override {
    const std::string directory = local_path(spelled);
    return duckdb::LocalFileSystem::ListFilesExtended(
        directory,
        [&](duckdb::OpenFileInfo& info) {
          const std::string path = JoinPath(directory, info.path);
          if (remove_if_left_over(path)) return;
          struct stat st {};
          if (info.extended_info && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            info.extended_info->options["type"] = duckdb::Value("file");
          }
          callback(info);
        },
        opener);
  }

  // A read's glob below the target (one DuckDB expands as the COPY runs)
  // goes through links as DuckDB's own does: only OVERWRITE's look lists
  // them as files.
  duckdb::vector<duckdb::OpenFileInfo> Glob(const std::string& path, duckdb::FileOpener* opener) override {
    return globbing_.Glob(path, opener);
  }

  // Below the target no link is gone through, not even one that took a
  // folder's place after DuckDB listed it. A file that a claimed
  // `tmp_<name>` is about to replace stays until the move's rename does
  // (tmp_file_claim.hpp): DuckDB's removal before it left the name with no
  // file. The target itself DuckDB removes where it is a file and OVERWRITE
  // is to make a folder there (PARTITION_BY, PER_THREAD_OUTPUT): never when
  // the query reads that file.
  void RemoveFile(const std::string& spelled, duckdb::optional_ptr<duckdb::FileOpener> opener) override {
    const std::string filename = local_path(spelled);
    if (TmpFileClaim::replaced_by_a_move(filename)) return;
    const std::optional<std::string> target = claimed_targets().target_of(filename);
    if (!target) {
      duckdb::LocalFileSystem::RemoveFile(filename, opener);
      return;
    }
    if (const std::optional<std::string> read = claimed_targets().read_removed(*target, filename)) {
      throw duckdb::IOException(
          fmt::format("{}: OVERWRITE would remove {}, which the COPY's own query reads", *target, *read));
    }
    if (filename.size() == target->size()) {
      duckdb::LocalFileSystem::RemoveFile(filename, opener);
      return;
    }
    if (const int error = unlink_below(*target, std::string_view(filename).substr(target->size() + 1), 0)) {
      throw duckdb::IOException("Could not remove file \"%s\": %s", filename, std::strerror(error));
    }
  }

  void MoveFile(const std::string& source, const std::string& target,
                duckdb::optional_ptr<duckdb::FileOpener> opener) override {
    if (TmpFileClaim::moved(local_path(source), local_path(target))) return;
    duckdb::LocalFileSystem::MoveFile(source, target, opener);
  }

 private:
  duckdb::LocalFileSystem globbing_;  // DuckDB's own, whose listing it calls back
};

}  // namespace

void register_copy_folder_file_system(duckdb::DatabaseInstance& db) {
  db.GetFileSystem().RegisterSubSystem(duckdb::make_uniq<CopyFolderFileSystem>());
}

CopyFolderClaim::CopyFolderClaim(std::string target, std::shared_ptr<const read_tarnel::FilesRead> reads)
    : target_(without_trailing_slashes(std::move(target))),
      reads_(std::move(reads)),
      kept_(reads_ ? std::make_unique<KeptFromCleanUp>(
                         [reads = reads_](const std::string& path) { return reads->named_by(path).has_value(); })
                   : nullptr) {
  claimed_targets().add(*this);
}

CopyFolderClaim::~CopyFolderClaim() { claimed_targets().remove(*this); }

std::optional<std::string> CopyFolderClaim::read_at(const std::string& path) const {
  return reads_ ? reads_->named_by(path) : std::nullopt;
}

const std::optional<std::string>& CopyFolderClaim::read_below() const {
  std::call_once(looked_, [&] {
    if (reads_) read_below_ = reads_->at_or_below(target_);
  });
  return read_below_;
}

}  // namespace tarnel::sql
