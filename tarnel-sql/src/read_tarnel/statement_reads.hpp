#pragma once
// The files that the read_tarnel scans of a statement read, as the statement
// is bound: a COPY, bound after its query, learns from them which files its
// own query reads, so that it never removes nor replaces one of them while
// the query may still need it (persistent/copy_folder_file_system.hpp).
// And the files that any table function of a statement was bound to are
// kept from every clean-up of killed writers' leftovers in the process
// (leftover_temporaries.hpp), from its binding for as long as its plan
// lives, whatever the optimizer does with their scans.

#include <duckdb.hpp>
#include <duckdb/optimizer/optimizer_extension.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnel::sql::read_tarnel {

class FilesRead {
 public:
  explicit FilesRead(std::vector<std::string> paths) : paths_(std::move(paths)) {}

  // The files the scans bound so far in the statement being bound on
  // `context` read (none outside a statement's binding).
  static std::shared_ptr<const FilesRead> of_statement(duckdb::ClientContext& context);
  // Adds the files of one scan, as it is bound.
  static void record(duckdb::ClientContext& context, const std::vector<std::string>& paths);

  // A file read at or below `folder`, by its name, by what the name
  // resolves to (through links), or as the same file (device and inode) as
  // one below it under another path (a second mount, /proc, a hard link):
  // one that removing what is below the folder takes away.
  std::optional<std::string> at_or_below(const std::string& folder) const;
  // A file read that `path` names: the same name, or the same file.
  std::optional<std::string> named_by(const std::string& path) const;

 private:
  // Each file's absolute name and the one its links resolve to (empty when
  // it names nothing now), and what it names, looked at once.
  struct Resolved {
    std::vector<std::pair<std::string, std::string>> names;  // by file, as `paths_`
    std::map<std::string, size_t> by_name;                   // absolute name: the file's index
    std::map<std::pair<uint64_t, uint64_t>, size_t> by_file;  // device and inode: the file's index
  };
  const Resolved& resolved() const;
  // A file read that is a regular file below `folder`, found without going
  // through a link below it.
  std::optional<std::string> same_file_below(const std::string& folder) const;

  const std::vector<std::string> paths_;
  mutable std::once_flag resolving_;
  mutable Resolved resolved_;
};

// Records the files of every table function bound in `plan`, before the
// optimizer: the statement's prepared plan keeps them.
void record_files_bound(duckdb::OptimizerExtensionInput& input, duckdb::unique_ptr<duckdb::LogicalOperator>& plan);

// Keeps, in every connection to `db`, open now or later, the files of each
// statement's table functions while its plan lives.
void keep_files_bound(duckdb::DatabaseInstance& db);

}  // namespace tarnel::sql::read_tarnel
