#include "query_engine/pending_statement.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

namespace tarnel::tui {
namespace {

using duckdb::PendingExecutionResult;
using duckdb::PendingQueryResult;

// While every task is on DuckDB's other threads, the thread that began the
// statement asks for one again. DuckDB's own `Execute` asks again at once,
// for as long as the statement runs: a COPY … PARTITION_BY that sinks on
// four threads kept this one spinning all its run, 1.5 s of a processor in
// 9 s. Here it asks at once for a short while, as a short query's end comes
// soon; then it pauses for a 64th of the time it has waited, at most a
// millisecond, so that the statement's end is noticed soon after it comes:
// a scan of a million rows ends 4 ms in, where pauses of an eighth had it
// noticed 0.3 ms late, a tenth of the query again. A long statement pauses
// the whole millisecond from 64 ms on, a few hundred wakes later.
constexpr std::chrono::microseconds kAskingAtOnce{1000};
constexpr int kPauseShare = 64;
constexpr std::chrono::microseconds kLongestPause{1000};

bool finished(const PendingQueryResult& pending, PendingExecutionResult step) {
  return pending.AllowStreamResult() ? PendingQueryResult::IsResultReady(step)
                                     : PendingQueryResult::IsExecutionFinished(step);
}

}  // namespace

duckdb::unique_ptr<duckdb::QueryResult> PendingStatement::execute() {
  using Clock = std::chrono::steady_clock;
  std::optional<Clock::time_point> idle_since;
  for (;;) {
    const PendingExecutionResult step = pending_->ExecuteTask();
    if (finished(*pending_, step)) break;
    if (step != PendingExecutionResult::NO_TASKS_AVAILABLE) {
      idle_since.reset();
      if (step == PendingExecutionResult::BLOCKED) pending_->WaitForTask();
      continue;
    }
    const Clock::time_point now = Clock::now();
    if (!idle_since) idle_since = now;
    const auto idle = std::chrono::duration_cast<std::chrono::microseconds>(now - *idle_since);
    if (idle >= kAskingAtOnce) std::this_thread::sleep_for(std::min(idle / kPauseShare, kLongestPause));
  }
  // A failed statement has ended: its result is its error, as `Execute`
  // would make it (which refuses a pending result that failed).
  duckdb::unique_ptr<duckdb::QueryResult> result =
      pending_->HasError() ? duckdb::make_uniq<duckdb::MaterializedQueryResult>(pending_->GetErrorObject())
                           : pending_->Execute();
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
