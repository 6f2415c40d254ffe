#pragma once
// The rows of a batched COPY between DuckDB's threads and its file's writer.
// DuckDB's threads read and prepare such a COPY's batches side by side and
// keep every prepared batch the file has not yet taken, up to a quarter of
// DuckDB's memory limit; the batches are handed over one at a time, in
// order, at the writer's pace. A writer slower than the readers would let
// gigabytes pile up in DuckDB's hands, so a thread that has prepared a batch
// waits while `most_bytes` of rows are prepared or held by the writer. Which
// batch is next in order DuckDB does not say, and the thread holding it must
// not wait for good: while a hand-over is under way every thread waits (it
// ends without them: the writer turns what it holds on its own); between
// hand-overs the threads go on one at a time, the longest waiting first, so
// that the one holding the next batch soon goes and the others mostly wait
// for the hand-over it starts.

#include <duckdb.hpp>
#include <duckdb/common/types/column/column_data_collection.hpp>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

namespace tarnel::sql {

class WriterBacklog : public std::enable_shared_from_this<WriterBacklog> {
 public:
  explicit WriterBacklog(uint64_t most_bytes) : most_bytes_(most_bytes) {}
  WriterBacklog(const WriterBacklog&) = delete;
  WriterBacklog& operator=(const WriterBacklog&) = delete;

  // On one of DuckDB's threads (never the runtime's): waits for room, and
  // then counts `rows` as prepared until they are handed over.
  void prepared(const duckdb::ColumnDataCollection& rows);

  // A hand-over of the prepared `rows`, in order, under way while it lives:
  // they count as the writer holds them until its last holder lets go.
  class HandOver {
   public:
    HandOver(WriterBacklog& backlog, duckdb::unique_ptr<duckdb::ColumnDataCollection> rows);
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;
    ~HandOver();
    const std::shared_ptr<const duckdb::ColumnDataCollection>& rows() const { return rows_; }

   private:
    WriterBacklog& backlog_;
    std::shared_ptr<const duckdb::ColumnDataCollection> rows_;
  };

  // The writer has ended, written or failed: it takes nothing more, and
  // nobody waits for it.
  void ended();

 private:
  void released(uint64_t bytes);
  void room_made();

  std::mutex mutex_;
  std::condition_variable room_;
  const uint64_t most_bytes_;
  std::set<uint64_t> waiting_;  // the tickets of the threads waiting, in the order they came
  uint64_t next_ticket_ = 0;
  uint64_t prepared_bytes_ = 0;
  uint64_t held_bytes_ = 0;
  bool handing_over_ = false;
  bool ended_ = false;
};

}  // namespace tarnel::sql
