#include "spill_folder.hpp"

#include <duckdb/common/local_file_system.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include <tarnel/io/leftover_temporaries.hpp>
#include <tarnel/io/temporary_files.hpp>
#include <tarnel/io/temporary_folder.hpp>

#include "local_path.hpp"
#include "persistent/made_folders.hpp"

namespace tarnel::sql {
namespace {

// Absolute: DuckDB would take a relative one beginning with `~` for the home
// folder's.
std::string system_temporary_folder(const std::string& folder) {
  if (folder.empty()) return "/tmp";
  std::error_code failed;
  const std::filesystem::path absolute = std::filesystem::absolute(folder, failed);
  return failed ? folder : absolute.string();
}

// DuckDB's local file system for every path at and below the folder, but
// for the folder's making: DuckDB makes its temp_directory as it first
// spills, once, and removes it as the database closes.
class SpillFolderFileSystem final : public duckdb::LocalFileSystem {
 public:
  explicit SpillFolderFileSystem(std::string folder) : folder_(std::move(folder)) {}

  bool CanHandleFile(const std::string& path) override { return at_or_below(folder_, local_path(path)); }

  void CreateDirectory(const std::string& spelled, duckdb::optional_ptr<duckdb::FileOpener> opener) override {
    const std::string directory = local_path(spelled);
    if (directory != folder_) {
      duckdb::LocalFileSystem::CreateDirectory(directory, opener);
      return;
    }
    std::lock_guard lock(mutex_);
    if (made_) return;
    TarnelResult<std::unique_ptr<TemporaryFolder>> made = TemporaryFolder::make(folder_);
    if (!made.ok()) {
      throw duckdb::IOException("Failed to make the folder for spill files: " + made.error().to_string());
    }
    made_ = std::move(made).value();
  }

 private:
  const std::string folder_;
  std::mutex mutex_;
  std::unique_ptr<TemporaryFolder> made_;  // removed with its files as the database's file system goes
};

}  // namespace

std::string new_spill_folder(const DatabaseSettings& settings) {
  const std::string named =
      (std::filesystem::path(system_temporary_folder(settings.temporary_folder)) / "tn-spill").string();
  remove_left_over_folders_beside(named);
  return temporary_name_beside(named);
}

void register_spill_folder(duckdb::DatabaseInstance& db, const std::string& folder) {
  db.GetFileSystem().RegisterSubSystem(duckdb::make_uniq<SpillFolderFileSystem>(folder));
}

}  // namespace tarnel::sql
