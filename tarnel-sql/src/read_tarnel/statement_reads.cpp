#include "read_tarnel/statement_reads.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <duckdb/main/client_context.hpp>
#include <duckdb/common/multi_file/multi_file_states.hpp>
#include <duckdb/execution/operator/scan/physical_table_scan.hpp>
#include <duckdb/execution/physical_plan_generator.hpp>
#include <duckdb/main/client_context_state.hpp>
#include <duckdb/main/prepared_statement_data.hpp>

#include <filesystem>

#include <tarnel/io/leftover_temporaries.hpp>

#include "local_path.hpp"
#include "persistent/made_folders.hpp"
#include "read_tarnel/bind.hpp"

namespace tarnel::sql::read_tarnel {
namespace {

// The files that a text argument of a scan names, alone or in a list: as a
// path (from the home folder too) or as a glob, expanded now. Text that
// names no file keeps nothing.
void add_named_files(duckdb::ClientContext& context, const duckdb::Value& argument, std::vector<std::string>& paths) {
  if (argument.IsNull()) return;
  if (argument.type().id() == duckdb::LogicalTypeId::LIST) {
    for (const duckdb::Value& each : duckdb::ListValue::GetChildren(argument)) add_named_files(context, each, paths);
    return;
  }
  if (argument.type().id() != duckdb::LogicalTypeId::VARCHAR) return;
  const std::string text = local_path(home_expanded(context, argument.GetValue<std::string>()));
  if (!duckdb::FileSystem::HasGlob(text)) {
    paths.push_back(text);
    return;
  }
  try {
    for (const duckdb::OpenFileInfo& file : duckdb::FileSystem::GetFileSystem(context).Glob(text)) {
      paths.push_back(local_path(file.path));
    }
  } catch (const duckdb::Exception&) {
    // Not a pattern any file system here can list: it names no file.
  }
}

// The files a scan of the plan reads, as its bind names them: read_tarnel's,
// and the bound list of each of DuckDB's readers of many files
// (read_parquet, read_csv, read_json, read_blob, read_text, COPY FROM). A
// reader of another kind (parquet_metadata, sniff_csv) keeps its bound list
// to itself: the files its text arguments name stand for it.
void add_files_read(duckdb::ClientContext& context, const duckdb::PhysicalOperator& op,
                    std::vector<std::string>& paths) {
  if (op.type == duckdb::PhysicalOperatorType::TABLE_SCAN) {
    const auto& scan = op.Cast<duckdb::PhysicalTableScan>();
    const duckdb::FunctionData* bound = scan.bind_data.get();
    if (const auto* tarnel = dynamic_cast<const TarnelBindData*>(bound)) {
      paths.insert(paths.end(), tarnel->paths.begin(), tarnel->paths.end());
    } else if (const auto* files = dynamic_cast<const duckdb::MultiFileBindData*>(bound); files && files->file_list) {
      for (const duckdb::OpenFileInfo& file : files->file_list->GetAllFiles()) paths.push_back(file.path);
    } else {
      for (const duckdb::Value& argument : scan.parameters) add_named_files(context, argument, paths);
    }
  }
  for (const duckdb::PhysicalOperator& child : op.GetChildren()) add_files_read(context, child, paths);
}

// The files of the statement being bound. DuckDB binds a COPY's query before
// the COPY: what was recorded since the statement began is its query's.
// And, from its execution's start to its end, the files that the statement
// being executed reads, which no clean-up of a gone writer's temporaries
// removes (leftover_temporaries.hpp), whichever reader reads them: a killed
// COPY leaves its whole file under a temporary's name, and a statement may
// read it to save its rows.
class StatementReads final : public duckdb::ClientContextState {
 public:
  void add(const std::vector<std::string>& paths) {
    std::lock_guard lock(mutex_);
    paths_.insert(paths_.end(), paths.begin(), paths.end());
  }
  std::vector<std::string> paths() {
    std::lock_guard lock(mutex_);
    return paths_;
  }

  // A statement's binding ends in its transaction's end, and begins with
  // its query or with the transaction that prepares it.
  void QueryBegin(duckdb::ClientContext&) override { clear(); }
  using duckdb::ClientContextState::QueryEnd;
  void QueryEnd(duckdb::ClientContext&, duckdb::optional_ptr<duckdb::ErrorData>) override {
    clear();
    std::lock_guard lock(mutex_);
    kept_.clear();
  }

  // Each execution of a plan, a prepared one's too, before it begins.
  duckdb::RebindQueryInfo OnExecutePrepared(duckdb::ClientContext& context, duckdb::PreparedStatementCallbackInfo& info,
                                            duckdb::RebindQueryInfo rebind) override {
    std::vector<std::string> paths;
    if (info.prepared_statement.physical_plan) {
      add_files_read(context, info.prepared_statement.physical_plan->Root(), paths);
    }
    if (paths.empty()) return rebind;
    auto read = std::make_shared<const FilesRead>(std::move(paths));
    auto kept = std::make_unique<KeptFromCleanUp>(
        [read](const std::string& path) { return read->named_by(path).has_value(); });
    std::lock_guard lock(mutex_);
    kept_.push_back(std::move(kept));
    return rebind;
  }
  void TransactionCommit(duckdb::MetaTransaction&, duckdb::ClientContext&) override { clear(); }
  using duckdb::ClientContextState::TransactionRollback;
  void TransactionRollback(duckdb::MetaTransaction&, duckdb::ClientContext&,
                           duckdb::optional_ptr<duckdb::ErrorData>) override {
    clear();
  }

 private:
  void clear() {
    std::lock_guard lock(mutex_);
    paths_.clear();
  }

  std::mutex mutex_;
  std::vector<std::string> paths_;
  std::vector<std::unique_ptr<KeptFromCleanUp>> kept_;  // of the statement being executed
};

duckdb::shared_ptr<StatementReads> statement_reads(duckdb::ClientContext& context) {
  return context.registered_state->GetOrCreate<StatementReads>("tarnel_statement_reads");
}

std::string absolute_name(const std::string& path) {
  std::error_code failed;
  const std::filesystem::path absolute = std::filesystem::absolute(path, failed);
  return without_trailing_slashes(failed ? path : absolute.lexically_normal().string());
}

// What `path` names once its links are followed; empty when nothing.
std::string resolved_name(const std::string& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return {};
  std::string name(resolved);
  ::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc): realpath's
  return name;
}

}  // namespace

std::shared_ptr<const FilesRead> FilesRead::of_statement(duckdb::ClientContext& context) {
  return std::make_shared<const FilesRead>(statement_reads(context)->paths());
}

void FilesRead::record(duckdb::ClientContext& context, const std::vector<std::string>& paths) {
  statement_reads(context)->add(paths);
}

const FilesRead::Resolved& FilesRead::resolved() const {
  std::call_once(resolving_, [&] {
    for (size_t index = 0; index < paths_.size(); ++index) {
      std::string absolute = absolute_name(paths_[index]);
      resolved_.by_name.emplace(absolute, index);
      struct stat file {};
      if (::stat(paths_[index].c_str(), &file) == 0) {
        resolved_.by_file.emplace(std::pair<uint64_t, uint64_t>(file.st_dev, file.st_ino), index);
      }
      resolved_.names.emplace_back(std::move(absolute), resolved_name(paths_[index]));
    }
  });
  return resolved_;
}

std::optional<std::string> FilesRead::at_or_below(const std::string& spelled) const {
  if (paths_.empty()) return std::nullopt;
  const std::string folder = local_path(spelled);
  const std::string absolute = absolute_name(folder);
  const std::string real = resolved_name(folder);
  const std::vector<std::pair<std::string, std::string>>& names = resolved().names;
  for (size_t index = 0; index < names.size(); ++index) {
    const auto& [file_absolute, file_real] = names[index];
    if (tarnel::sql::at_or_below(absolute, file_absolute) ||
        (!real.empty() && !file_real.empty() && tarnel::sql::at_or_below(real, file_real))) {
      return paths_[index];
    }
  }
  return same_file_below(folder);
}

std::optional<std::string> FilesRead::same_file_below(const std::string& folder) const {
  const Resolved& files = resolved();
  if (files.by_file.empty()) return std::nullopt;
  // The folder itself is gone into where it is a link, nothing below it.
  std::error_code unreadable;
  for (std::filesystem::recursive_directory_iterator entry(
           folder, std::filesystem::directory_options::skip_permission_denied, unreadable), end;
       !unreadable && entry != end; entry.increment(unreadable)) {
    struct stat file {};
    if (::lstat(entry->path().c_str(), &file) != 0 || !S_ISREG(file.st_mode)) continue;
    const auto same = files.by_file.find(std::pair<uint64_t, uint64_t>(file.st_dev, file.st_ino));
    if (same != files.by_file.end()) return paths_[same->second];
  }
  return std::nullopt;
}

std::optional<std::string> FilesRead::named_by(const std::string& spelled) const {
  if (paths_.empty()) return std::nullopt;
  const std::string path = local_path(spelled);
  const Resolved& files = resolved();
  if (const auto named = files.by_name.find(absolute_name(path)); named != files.by_name.end()) {
    return paths_[named->second];
  }
  struct stat there {};
  if (::lstat(path.c_str(), &there) != 0 || !S_ISREG(there.st_mode)) return std::nullopt;
  const auto same = files.by_file.find(std::pair<uint64_t, uint64_t>(there.st_dev, there.st_ino));
  if (same == files.by_file.end()) return std::nullopt;
  return paths_[same->second];
}

}  // namespace tarnel::sql::read_tarnel
