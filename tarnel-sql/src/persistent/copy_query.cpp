#include "persistent/copy_query.hpp"

#include <duckdb/main/client_context.hpp>

#include <utility>
#include <vector>

namespace tarnel::sql {

duckdb::shared_ptr<CopyQuery> CopyQuery::of(duckdb::ClientContext& context) {
  return context.registered_state->GetOrCreate<CopyQuery>("tarnel_copy_query");
}

std::shared_ptr<MadeFolders> CopyQuery::made_folders() {
  std::lock_guard lock(mutex_);
  if (!folders_) folders_ = std::make_shared<MadeFolders>();
  return folders_;
}

std::shared_ptr<CopyExecution> CopyQuery::execution(
    const void* copy, const std::function<CopyExecution(std::shared_ptr<MadeFolders>)>& make) {
  std::shared_ptr<MadeFolders> folders = made_folders();
  std::lock_guard lock(mutex_);
  std::shared_ptr<CopyExecution>& execution = executions_[copy];
  if (!execution) execution = std::make_shared<CopyExecution>(make(std::move(folders)));
  return execution;
}

void CopyQuery::TransactionCommit(duckdb::MetaTransaction&, duckdb::ClientContext&) {
  std::vector<std::shared_ptr<CopyExecution>> executions;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [copy, execution] : executions_) executions.push_back(execution);
  }
  for (const std::shared_ptr<CopyExecution>& execution : executions) execution->paths->place_pending();
}

void CopyQuery::QueryEnd(duckdb::ClientContext&, duckdb::optional_ptr<duckdb::ErrorData>) {
  std::shared_ptr<MadeFolders> folders;
  std::unordered_map<const void*, std::shared_ptr<CopyExecution>> executions;
  {
    std::lock_guard lock(mutex_);
    folders.swap(folders_);
    executions.swap(executions_);
  }
  // Outside the lock: an execution that goes last joins its writers and
  // removes what it wrote.
}

}  // namespace tarnel::sql
