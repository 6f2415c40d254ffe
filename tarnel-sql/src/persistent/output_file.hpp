#pragma once
// The file `COPY … TO` writes. Nothing is at the target until `commit`; an
// output dropped uncommitted removes what it wrote and leaves any earlier
// file at the target as it was.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <tarnel/error/error.hpp>
#include <tarnel/io/file_inode.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/write.hpp>

#include "persistent/tmp_file_claim.hpp"

namespace duckdb {
class DatabaseInstance;
}

namespace tarnel::sql {

// What a commit put at the target: the file, and whether it took the place
// of another file there.
struct PlacedFile {
  FileInode file;
  bool replaced = false;
};

class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // The target the file writer writes to; it lives as long as the output.
  virtual TarnelWrite& target() = 0;
  // Every byte written out, then the temporary file renamed onto the target
  // (or made ready for `place`).
  virtual asio::awaitable<TarnelResult<void>> commit() = 0;
  // After the commit, what it put at the target, where that is a local file.
  virtual std::optional<PlacedFile> placed() const = 0;
  // Whether the commit leaves the file to be put in place by `place`, once
  // nothing that may fail is left (the query's commit): the file of a COPY
  // of one file, after which DuckDB still makes its answer.
  virtual bool places_later() const { return false; }
  // The file put in place; the failure's message when it could not be.
  virtual std::optional<std::string> place() { return std::nullopt; }
};

// The output at a path, or the message of why it cannot be written.
struct OpenedOutput {
  std::unique_ptr<OutputFile> file;
  std::string failure;  // when there is no file
};

// Whether DuckDB's file system serves the files of one COPY locally. Every
// file of a COPY is below its target, which one file system serves: the
// first file's probe (a file made and removed beside it) answers for the
// rest, where a probe each cost a COPY … PARTITION_BY thousands of files
// made, and a descriptor each at once.
class OutputPlace {
 public:
  TarnelResult<bool> serves_locally(duckdb::DatabaseInstance& db, const std::string& path, RuntimeHandle runtime);
  // Whether a probe has found the files served elsewhere (uploaded).
  bool served_elsewhere();

 private:
  std::mutex mutex_;
  std::optional<bool> local_;
};

// A local file gets the local writer (into the claimed `tmp_<name>`, when
// the COPY holds `claim`); any other target an upload through DuckDB's file
// system. A local file that is to be moved onto another once committed
// (`replaces_later`) is synced before the commit's rename, as one that
// replaces a file there is; one that `never_replaces` fails its commit where
// a file is at its path; one `in_folder` replaces a link at its path rather
// than go through it, and one that `places_last` places later (the claim's
// file: once DuckDB has asked for its move). An upload is synced always.
// Failing, says `create_failure` of why.
asio::awaitable<OpenedOutput> open_output_file(duckdb::DatabaseInstance& db, std::string path, bool replaces_later,
                                               bool never_replaces, bool in_folder, bool places_last,
                                               RuntimeHandle runtime, OutputPlace& place,
                                               std::shared_ptr<TmpFileClaim> claim);

// What every road says when its output cannot be made: "Failed to create
// ObjectStoreWrite: " and `error` as the store's (kind ObjectStore).
std::string create_failure(const TarnelError& error);

}  // namespace tarnel::sql
