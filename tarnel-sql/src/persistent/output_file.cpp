#include "persistent/output_file.hpp"

#include <sys/stat.h>

#include <duckdb.hpp>
#include <duckdb/main/database.hpp>

#include <tarnel/io/object_store_io.hpp>
#include <tarnel/io/std_file.hpp>

#include "read_tarnel/duckdb_file_source.hpp"

namespace tarnel::sql {
namespace {

// A local file is written by the local writer, not uploaded: an upload holds
// every byte until the file is done (up to 128 MiB) and writes it only then,
// where the local writer writes while the rest is compressed. A COPY of 5M
// rows (77 MB) took 1.69 s and 355 MB at most that way, 1.96 s and 530 MB as
// an upload (medians of 7 alternating runs).
class LocalOutputFile final : public OutputFile {
 public:
  LocalOutputFile(std::unique_ptr<LocalFileWrite> file, std::shared_ptr<TmpFileClaim> claim, bool places_later)
      : file_(std::move(file)), claim_(std::move(claim)), places_later_(places_later) {}
  TarnelWrite& target() override { return *file_; }
  asio::awaitable<TarnelResult<void>> commit() override {
    auto committed = co_await file_->commit();
    if (committed.ok() && claim_) claim_->committed();
    co_return committed;
  }
  std::optional<PlacedFile> placed() const override { return PlacedFile{file_->file(), file_->replaced_a_file()}; }
  bool places_later() const override { return places_later_; }
  std::optional<std::string> place() override {
    if (claim_) return claim_->place();
    TarnelResult<void> placed = file_->place();
    if (!placed.ok()) return "Failed to shutdown Tarnel writer: " + placed.error().to_string();
    return std::nullopt;
  }

 private:
  std::unique_ptr<LocalFileWrite> file_;
  std::shared_ptr<TmpFileClaim> claim_;  // the file written, when the COPY claimed its `tmp_<name>`
  const bool places_later_;
};

class UploadedOutputFile final : public OutputFile {
 public:
  explicit UploadedOutputFile(std::unique_ptr<ObjectStoreWrite> write) : write_(std::move(write)) {}
  TarnelWrite& target() override { return *write_; }
  asio::awaitable<TarnelResult<void>> commit() override {
    auto shut = co_await write_->shutdown();
    co_return shut;
  }
  // DuckDB's file system names the file: which one is there is not known.
  std::optional<PlacedFile> placed() const override { return std::nullopt; }

 private:
  std::unique_ptr<ObjectStoreWrite> write_;  // dropped unfinished, its upload is discarded
};

bool names_special_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

}  // namespace

TarnelResult<bool> OutputPlace::serves_locally(duckdb::DatabaseInstance& db, const std::string& path,
                                               RuntimeHandle runtime) {
  {
    std::lock_guard lock(mutex_);
    if (local_) return *local_;
  }
  TarnelResult<bool> probed = DuckDBObjectStore(db.GetFileSystem(), std::move(runtime)).serves_locally(path);
  // No probe can be made beside a device or a FIFO in a folder such as /dev
  // or /proc/self/fd: a path that names one here is the local one, written
  // in place (and a folder, refused by the local writer as one).
  if (!probed.ok() && names_special_file(path)) probed = true;
  TN_ASSIGN_OR_RETURN(bool local, std::move(probed));
  std::lock_guard lock(mutex_);
  local_ = local;
  return local;
}

bool OutputPlace::served_elsewhere() {
  std::lock_guard lock(mutex_);
  return local_.has_value() && !*local_;
}

std::string create_failure(const TarnelError& error) {
  if (error.kind() == ErrorKind::ObjectStore) return "Failed to create ObjectStoreWrite: " + error.to_string();
  const ErrorSource* cause = error.source();
  return "Failed to create ObjectStoreWrite: " +
         TarnelError::from_object_store(cause ? cause->display() : error.to_string()).to_string();
}

asio::awaitable<OpenedOutput> open_output_file(duckdb::DatabaseInstance& db, std::string path, bool replaces_later,
                                               bool never_replaces, bool in_folder, bool places_last,
                                               RuntimeHandle runtime, OutputPlace& place,
                                               std::shared_ptr<TmpFileClaim> claim) {
  // A claim is made only of a local file.
  TarnelResult<bool> local = claim ? TarnelResult<bool>(true) : place.serves_locally(db, path, runtime);
  if (local.ok() && *local) {
    // A COPY of one file that holds no `tmp_<name>` removes the one a
    // killed COPY onto the name left.
    if (!claim && !in_folder) TmpFileClaim::remove_left_over_of(path);
    TarnelResult<std::unique_ptr<LocalFileWrite>> file = claim       ? claim->writer(runtime)
                                                         : in_folder ? LocalFileWrite::create_at(path, runtime)
                                                                     : LocalFileWrite::create(path, runtime);
    if (!file.ok()) co_return OpenedOutput{nullptr, create_failure(file.error())};
    if (replaces_later) (*file)->replaces_a_file_later();
    if (never_replaces) (*file)->never_replaces_a_file();
    if (places_last && !claim) (*file)->places_later();
    co_return OpenedOutput{std::make_unique<LocalOutputFile>(std::move(file).value(), std::move(claim), places_last),
                           {}};
  }
  if (!local.ok()) co_return OpenedOutput{nullptr, create_failure(local.error())};
  auto store = std::make_shared<const DuckDBObjectStore>(db.GetFileSystem(), runtime);
  TarnelResult<std::unique_ptr<ObjectStoreWrite>> write =
      co_await ObjectStoreWrite::create(std::move(store), path, runtime);
  if (!write.ok()) co_return OpenedOutput{nullptr, create_failure(write.error())};
  co_return OpenedOutput{std::make_unique<UploadedOutputFile>(std::move(write).value()), {}};
}

}  // namespace tarnel::sql
