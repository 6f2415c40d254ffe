#pragma once
// The rows of a query that DuckDB runs on many threads, handed to one writer
// in the query's order. DuckDB numbers the parts of a query's input in their
// order (batch indexes) and tells each thread, as it moves to another part,
// the lowest part any thread still reads: every part below it is whole. The
// thread reading the lowest part hands its rows on at once; the others keep
// theirs until every earlier part has gone, and wait, once a bound's worth is
// kept, for the lowest part to move on. The lowest part's thread never waits
// here, so the query always goes on; nor does any once the lowest part can
// no longer move on (a LIMIT stopped a thread inside its part). `Rows` are
// arrays made of a part's rows, or a group's rows of a partitioned COPY
// (group_rows.hpp).

#include <duckdb.hpp>
#include <duckdb/parallel/interrupt.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <tarnel/array/array/array_ref.hpp>

namespace tarnel::sql {

template <class Rows>
class RowOrder {
 public:
  using Write = std::function<void(Rows)>;

  // `write` takes the rows in order, one call at a time; what it throws
  // goes to the thread that handed the rows on.
  RowOrder(uint64_t kept_bytes, Write write) : kept_bound_(kept_bytes), write_(std::move(write)) {}

  // The lowest part any thread reads, as a thread last learned it: the parts
  // below it go to the writer, and the waiting threads go on.
  void lowest_read(duckdb::idx_t part);

  // Whether rows of `part` go to the writer as they are taken: once so, for
  // good.
  bool in_turn(duckdb::idx_t part);

  // Whether a thread reading `part` may hand rows on now; if not, it waits
  // until `interrupt` resumes it.
  bool may_take(duckdb::idx_t part, const duckdb::InterruptState& interrupt);

  // The lowest part read no longer moves on below `end` (a thread stopped
  // inside a part, which then counts as read until the query is done): from
  // now on no thread reading a part below `end` waits, and none waits still.
  void never_waits_below(duckdb::idx_t end);

  // A thread of the query is done, its last part `at` (its batch index as it
  // combines): a LIMIT that stopped it inside that part keeps the part
  // counted as read until the query is done, and the lowest part read no
  // longer moves on past it.
  void thread_done_at(duckdb::idx_t at);

  // Rows of `part` (`bytes` of them), in their order within it.
  void take(duckdb::idx_t part, Rows rows, uint64_t bytes);

  // Once the query's threads are done: every part kept, in order.
  void take_the_rest();

 private:
  // Writes `rows` after whatever the caller let write before it: the caller
  // holds `order` and lets it go once the writing is its turn.
  void write_in_turn(std::unique_lock<std::mutex>& order, std::vector<Rows> rows,
                     const std::vector<duckdb::InterruptState>& resumed);

  // A part's rows kept, and their bytes.
  struct Kept {
    std::vector<Rows> rows;
    uint64_t bytes = 0;
  };

  const uint64_t kept_bound_;
  const Write write_;
  std::mutex mutex_;
  std::mutex writing_;  // taken while `mutex_` is held, so that writes keep the order they were decided in
  duckdb::idx_t lowest_ = 0;
  std::map<duckdb::idx_t, Kept> kept_;
  uint64_t kept_bytes_ = 0;  // of every part kept
  duckdb::idx_t never_waits_below_ = 0;
  std::vector<duckdb::InterruptState> waiting_;
};

}  // namespace tarnel::sql
