#include "read_tarnel/statement_reads.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <duckdb/main/client_context.hpp>
#include <duckdb/common/multi_file/multi_file_states.hpp>
#include <duckdb/execution/operator/helper/physical_prepare.hpp>
#include <duckdb/execution/operator/scan/physical_table_scan.hpp>
#include <duckdb/execution/physical_plan_generator.hpp>
#include <duckdb/main/client_config.hpp>
#include <duckdb/main/client_context_state.hpp>
#include <duckdb/main/config.hpp>
#include <duckdb/main/connection_manager.hpp>
#include <duckdb/main/prepared_statement_data.hpp>
#include <duckdb/optimizer/optimizer.hpp>
#include <duckdb/planner/extension_callback.hpp>
#include <duckdb/planner/operator/logical_get.hpp>

#include <filesystem>
#include <functional>
#include <optional>

#include <tarnel/io/leftover_temporaries.hpp>

#include "local_path.hpp"
#include "persistent/made_folders.hpp"
#include "read_tarnel/bind.hpp"

namespace tarnel::sql::read_tarnel {
namespace {

// A path a reader of DuckDB's was handed, and the file it opens for it: a
// local file URL is the path it names, and a path that begins with `~` is
// the home folder's (`~name/x` the home folder's path with `name/x` stuck
// on), though DuckDB lists it as it was spelled.
void add_path_read(duckdb::ClientContext& context, const std::string& path, std::vector<std::string>& paths) {
  std::string local = local_path(path);
  if (local.starts_with('~')) paths.push_back(duckdb::FileSystem::GetFileSystem(context).ExpandPath(local));
  paths.push_back(std::move(local));
}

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
    add_path_read(context, text, paths);
    return;
  }
  try {
    for (const duckdb::OpenFileInfo& file : duckdb::FileSystem::GetFileSystem(context).Glob(text)) {
      add_path_read(context, file.path, paths);
    }
  } catch (const duckdb::Exception&) {
    // Not a pattern any file system here can list: it names no file.
  }
}

// The files a table function was bound to, as its bind names them:
// read_tarnel's, and the bound list of each of DuckDB's readers of many
// files (read_parquet, read_csv, read_json, read_blob, read_text, COPY
// FROM). A reader of another kind (parquet_metadata, sniff_csv) keeps its
// bound list to itself: the files its text arguments name stand for it.
void add_files_bound(duckdb::ClientContext& context, const duckdb::FunctionData* bound,
                     const duckdb::vector<duckdb::Value>& parameters, std::vector<std::string>& paths) {
  if (const auto* tarnel = dynamic_cast<const TarnelBindData*>(bound)) {
    paths.insert(paths.end(), tarnel->paths.begin(), tarnel->paths.end());
  } else if (const auto* files = dynamic_cast<const duckdb::MultiFileBindData*>(bound); files && files->file_list) {
    for (const duckdb::OpenFileInfo& file : files->file_list->GetAllFiles()) add_path_read(context, file.path, paths);
  } else {
    for (const duckdb::Value& argument : parameters) add_named_files(context, argument, paths);
  }
}

// The files of every table function bound in the plan, before the optimizer
// drops any scan (one answered by statistics, or that no row can reach).
void add_files_bound(duckdb::ClientContext& context, const duckdb::LogicalOperator& op,
                     std::vector<std::string>& paths) {
  if (op.type == duckdb::LogicalOperatorType::LOGICAL_GET) {
    const auto& get = op.Cast<duckdb::LogicalGet>();
    add_files_bound(context, get.bind_data.get(), get.parameters, paths);
  }
  for (const auto& child : op.children) add_files_bound(context, *child, paths);
}

// The same of a physical plan: the scans it runs.
void add_files_bound(duckdb::ClientContext& context, const duckdb::PhysicalOperator& op,
                     std::vector<std::string>& paths) {
  if (op.type == duckdb::PhysicalOperatorType::TABLE_SCAN) {
    const auto& scan = op.Cast<duckdb::PhysicalTableScan>();
    add_files_bound(context, scan.bind_data.get(), scan.parameters, paths);
  }
  for (const duckdb::PhysicalOperator& child : op.GetChildren()) add_files_bound(context, child, paths);
}

// Keeps the files of a prepared statement from every clean-up of killed
// writers' leftovers for as long as its plan lives. Made in the plan and
// linked to no other operator: the plan destroys every operator it made, so
// this one goes with it, whether the statement is done or bound again.
class KeptWithThePlan final : public duckdb::PhysicalOperator {
 public:
  KeptWithThePlan(duckdb::PhysicalPlan& plan, std::function<bool(const std::string& path)> keeps)
      : duckdb::PhysicalOperator(plan, duckdb::PhysicalOperatorType::EXTENSION, {}, 0), kept_(std::move(keeps)) {}

 private:
  const KeptFromCleanUp kept_;
};

// Makes `plan` keep the files its statement's table functions were bound
// to, `bound` where they were recorded as the optimizer began. Where DuckDB
// optimized the plan without its extensions (`disabled_optimizers` naming
// them), nothing tells what they were, the scans it dropped among them:
// every leftover is kept. A plan the optimizer never saw (switched off)
// keeps the files it scans.
void keep_with_the_plan(duckdb::ClientContext& context, duckdb::PhysicalPlan& plan,
                        const std::optional<std::vector<std::string>>& bound) {
  if (!bound && duckdb::ClientConfig::GetConfig(context).enable_optimizer &&
      duckdb::Optimizer::OptimizerDisabled(context, duckdb::OptimizerType::EXTENSION)) {
    plan.Make<KeptWithThePlan>([](const std::string&) { return true; });
    return;
  }
  std::vector<std::string> paths = bound ? *bound : std::vector<std::string>();
  if (!bound) add_files_bound(context, plan.Root(), paths);
  if (paths.empty()) return;
  auto files = std::make_shared<const FilesRead>(std::move(paths));
  plan.Make<KeptWithThePlan>([files](const std::string& path) { return files->named_by(path).has_value(); });
}

// The files of the statement being bound. DuckDB binds a COPY's query before
// the COPY: what read_tarnel recorded since the statement began is its
// query's. And the files that any table function of a statement was bound
// to, which no clean-up of a gone writer's temporaries removes
// (leftover_temporaries.hpp) from the statement's binding for as long as
// its plan lives, whatever the optimizer did with their scans: a killed
// COPY leaves its whole file under a temporary's name, and a statement may
// read it to save its rows (or only count them, which DuckDB answers from
// the file's metadata).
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
  // The files of the plan about to be optimized, as it was bound.
  void bound(std::vector<std::string> paths) {
    std::lock_guard lock(mutex_);
    if (!bound_) bound_.emplace();
    bound_->insert(bound_->end(), std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
  }

  // A statement's binding ends in its transaction's end, and begins with
  // its query or with the transaction that prepares it.
  void QueryBegin(duckdb::ClientContext&) override { clear(); }
  using duckdb::ClientContextState::QueryEnd;
  void QueryEnd(duckdb::ClientContext&, duckdb::optional_ptr<duckdb::ErrorData>) override { clear(); }
  void TransactionCommit(duckdb::MetaTransaction&, duckdb::ClientContext&) override { clear(); }
  using duckdb::ClientContextState::TransactionRollback;
  void TransactionRollback(duckdb::MetaTransaction&, duckdb::ClientContext&,
                           duckdb::optional_ptr<duckdb::ErrorData>) override {
    clear();
  }

  // DuckDB tells its states of each statement it has prepared only where
  // one of them may ask for it to be bound again (never asked here); it
  // then binds a copy of each statement's parse tree first.
  bool CanRequestRebind() override { return true; }
  // A plan handed over as a statement has no copy: DuckDB binds it then as
  // it is, once, and it keeps nothing.
  duckdb::RebindQueryInfo OnPlanningError(duckdb::ClientContext&, duckdb::SQLStatement& statement,
                                          duckdb::ErrorData& error) override {
    return statement.type == duckdb::StatementType::LOGICAL_PLAN_STATEMENT &&
                   error.Type() == duckdb::ExceptionType::NOT_IMPLEMENTED
               ? duckdb::RebindQueryInfo::ATTEMPT_TO_REBIND
               : duckdb::RebindQueryInfo::DO_NOT_REBIND;
  }
  // Each statement prepared, a prepared one bound again too: its plan keeps
  // what it was bound to; and a PREPARE's statement, which the connection
  // holds for later EXECUTEs, keeps it in its own plan.
  duckdb::RebindQueryInfo OnFinalizePrepare(duckdb::ClientContext& context,
                                            duckdb::PreparedStatementData& prepared,
                                            duckdb::PreparedStatementMode) override {
    std::optional<std::vector<std::string>> bound;
    {
      std::lock_guard lock(mutex_);
      bound.swap(bound_);
    }
    if (!prepared.physical_plan) return duckdb::RebindQueryInfo::DO_NOT_REBIND;
    keep_with_the_plan(context, *prepared.physical_plan, bound);
    duckdb::PhysicalOperator& root = prepared.physical_plan->Root();
    if (root.type == duckdb::PhysicalOperatorType::PREPARE) {
      const duckdb::shared_ptr<duckdb::PreparedStatementData>& held = root.Cast<duckdb::PhysicalPrepare>().prepared;
      if (held && held->physical_plan) keep_with_the_plan(context, *held->physical_plan, bound);
    }
    return duckdb::RebindQueryInfo::DO_NOT_REBIND;
  }

 private:
  void clear() {
    std::lock_guard lock(mutex_);
    paths_.clear();
    bound_.reset();
  }

  std::mutex mutex_;
  std::vector<std::string> paths_;  // read_tarnel's, as it binds
  // Of every table function, as the optimizer begins; none where it has not.
  std::optional<std::vector<std::string>> bound_;
};

duckdb::shared_ptr<StatementReads> statement_reads(duckdb::ClientContext& context) {
  return context.registered_state->GetOrCreate<StatementReads>("tarnel_statement_reads");
}

// Each connection's from its start: DuckDB asks which states may ask for a
// rebind before it binds a statement.
class StatementReadsOfEachConnection final : public duckdb::ExtensionCallback {
 public:
  void OnConnectionOpened(duckdb::ClientContext& context) override { statement_reads(context); }
};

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

void record_files_bound(duckdb::OptimizerExtensionInput& input, duckdb::unique_ptr<duckdb::LogicalOperator>& plan) {
  std::vector<std::string> paths;
  add_files_bound(input.context, *plan, paths);
  statement_reads(input.context)->bound(std::move(paths));
}

void keep_files_bound(duckdb::DatabaseInstance& db) {
  for (const duckdb::shared_ptr<duckdb::ClientContext>& open : duckdb::ConnectionManager::Get(db).GetConnectionList()) {
    statement_reads(*open);
  }
  duckdb::DBConfig::GetConfig(db).extension_callbacks.push_back(duckdb::make_uniq<StatementReadsOfEachConnection>());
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
