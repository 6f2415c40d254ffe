#pragma once
// A statement DuckDB has begun, held until it ends.
//
// DuckDB (1.4) keeps the plan of a begun statement whose pending result is
// dropped before the statement ends: every operator's state stays behind,
// a scan's bound files stay open. A statement given up on before it ran is
// ended here instead, by an interrupt that stops it before its next task
// and a last execution that takes the interrupt and frees the plan. Only
// for a statement that runs on its own: one whose sink waits on its reader
// (a collector that pauses until a batch is taken) would wait forever.

#include <duckdb.hpp>

#include <memory>

namespace tarnel::tui {

class PendingStatement {
 public:
  // `context` runs the statement, outlives this and begins no other
  // statement while this lives: ending it interrupts the context.
  PendingStatement(duckdb::ClientContext& context, duckdb::unique_ptr<duckdb::PendingQueryResult> pending)
      : context_(context), pending_(std::move(pending)) {}
  ~PendingStatement() { end(); }
  PendingStatement(const PendingStatement&) = delete;
  PendingStatement& operator=(const PendingStatement&) = delete;

  duckdb::PendingQueryResult* operator->() const { return pending_.get(); }

  // Runs the statement to its result; it has ended then. Throws what DuckDB
  // throws, and the statement is ended on the way out all the same.
  duckdb::unique_ptr<duckdb::QueryResult> execute();

 private:
  // Ends the statement where it stands, its result unread; nothing once it
  // has ended.
  void end() noexcept;

  duckdb::ClientContext& context_;
  duckdb::unique_ptr<duckdb::PendingQueryResult> pending_;
};

}  // namespace tarnel::tui
