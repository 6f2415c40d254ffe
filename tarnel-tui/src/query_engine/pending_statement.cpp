#include "query_engine/pending_statement.hpp"

namespace tarnel::tui {

duckdb::unique_ptr<duckdb::QueryResult> PendingStatement::execute() {
  auto result = pending_->Execute();
  pending_.reset();
  return result;
}

void PendingStatement::end() noexcept {
  auto pending = std::move(pending_);
  // A statement that failed to begin, or failed on the way, has ended already.
  if (!pending || pending->HasError()) return;
  try {
    context_.Interrupt();
    (void)pending->Execute();
  } catch (...) {
    // An interrupted statement ends in an error result; a statement DuckDB
    // has closed already throws, and nothing more can be done for it here.
  }
}

}  // namespace tarnel::tui
