#include "query_engine/pending_statement.hpp"

#include <utility>

namespace tarnel::tui {

PendingStatement& PendingStatement::operator=(PendingStatement&& other) noexcept {
  if (this != &other) {
    end();
    context_ = std::exchange(other.context_, nullptr);
    pending_ = std::move(other.pending_);
  }
  return *this;
}

duckdb::unique_ptr<duckdb::QueryResult> PendingStatement::execute() {
  auto pending = std::move(pending_);
  return pending->Execute();
}

void PendingStatement::end() noexcept {
  auto pending = std::move(pending_);
  // A statement that failed to begin, or failed on the way, has ended already.
  if (!pending || pending->HasError()) return;
  try {
    context_->Interrupt();
    (void)pending->Execute();
  } catch (...) {
    // An interrupted statement ends in an error result; whatever DuckDB
    // throws on the way out ends it all the same.
  }
}

}  // namespace tarnel::tui
