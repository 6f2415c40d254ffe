#pragma once
// What the COPYs of one query keep: the folders the query's mkdir calls made
// (made_folders.hpp), and each COPY's execution. DuckDB keeps a COPY's bind
// data for as long as its prepared statement, and runs it once per
// execution: each execution has its own record of what it wrote, so that a
// failing one removes its own files and never those of an earlier one. The
// query lets go of both when it ends, after DuckDB has dropped the files it
// had open; the last of an execution's files to go then removes what it
// wrote when it failed.

#include <duckdb.hpp>
#include <duckdb/main/client_context_state.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "persistent/closing_files.hpp"
#include "persistent/copy_paths.hpp"
#include "persistent/made_folders.hpp"

namespace tarnel::sql {

// One execution of a COPY. The paths go after the closing files, whose
// writers may still commit files until they go.
struct CopyExecution {
  std::shared_ptr<CopyPaths> paths;
  std::shared_ptr<ClosingFiles> closing;
};

class CopyQuery final : public duckdb::ClientContextState {
 public:
  // The state of the query running on `context`.
  static duckdb::shared_ptr<CopyQuery> of(duckdb::ClientContext& context);

  std::shared_ptr<MadeFolders> made_folders();

  // The execution in this query of the COPY known by `copy` (an address its
  // bind data shares), made by `make` at its first file.
  std::shared_ptr<CopyExecution> execution(const void* copy,
                                           const std::function<CopyExecution(std::shared_ptr<MadeFolders>)>& make);

  // The query's transaction commits: the files its COPYs put in place last
  // go there now (CopyPaths::place_pending), after DuckDB made its answer.
  void TransactionCommit(duckdb::MetaTransaction& transaction, duckdb::ClientContext& context) override;

  using duckdb::ClientContextState::QueryEnd;
  void QueryEnd(duckdb::ClientContext& context, duckdb::optional_ptr<duckdb::ErrorData> error) override;

 private:
  std::mutex mutex_;
  std::shared_ptr<MadeFolders> folders_;
  std::unordered_map<const void*, std::shared_ptr<CopyExecution>> executions_;
};

}  // namespace tarnel::sql
