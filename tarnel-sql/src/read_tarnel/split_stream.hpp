#pragma once
// One pass over the file shared by DuckDB's threads: the splits, read ahead
// (read_ahead.hpp), are handed out in file order, each thread decoding,
// exporting and converting its own. The read-ahead runs on the threads that
// take: each hands it its credits lent to the runtime, and then reads a
// split it started (a local file's reads run on the thread that asks), so
// a scan wakes no worker of the runtime for its splits, only a waiting
// DuckDB thread now and then. Units start at one DuckDB vector and double
// up to a whole split: the first small ones let a LIMIT met early stop
// DuckDB's threads before they have each taken a split (and the scan
// started the next ones). A thread takes a unit at a time, under the
// stream's lock; more and smaller units, shared among the threads, cost a
// sleep and a wake at that lock for many of them. A unit is exported whole
// under a filter, where a stretch of a filtered column may decode the
// column's whole chunk, and with a column of text or bytes, whose Arrow
// dictionary goes whole with each export, and which DuckDB takes up again
// for each. Otherwise it is exported `kMostPlainExportRows` at a time: a
// stretch of a split decodes only its rows, so each thread's decoded values
// stay a few recycled blocks that its cache still holds when DuckDB reads
// them, not fresh pages of a whole split's. The splits taken from the scan
// but not yet handed out start at one and double with each split handed
// out, up to as many as the scan may have under way: with one ready for
// each of DuckDB's threads none of them waits on the read-ahead's round
// trip, a credit to the coroutine and a wake back, per split (where the
// units leave a stretch at a time, for half of them). It is an
// Arrow stream only so that DuckDB's Arrow scan sets the scan up.

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <tarnel/array/arrow/c_schema.hpp>
#include <tarnel/io/channel.hpp>
#include <tarnel/io/file_pool.hpp>
#include <tarnel/scan/scan_execution.hpp>
#include <tarnel/scan/tuning.hpp>

#include "read_tarnel/duckdb_arrow_scan.hpp"
#include "read_tarnel/opened_table.hpp"
#include "read_tarnel/read_ahead.hpp"

namespace tarnel {
class ExecutionCtx;
}  // namespace tarnel

namespace tarnel::sql::read_tarnel {

// The rows of a unit of a scan without a filter exported at once, at most:
// eight of DuckDB's vectors, a few hundred KiB of decoded values for a row
// of a few columns.
inline constexpr uint64_t kMostPlainExportRows = uint64_t{8} * STANDARD_VECTOR_SIZE;

// A stretch of rows one DuckDB thread converts on its own: its place in
// file order is its batch index, so DuckDB's order-keeping operators can put
// the threads' chunks back in order.
struct ScanUnit {
  ArrayRef rows;
  duckdb::idx_t batch_index = 0;
  uint64_t first_row = 0;  // rows handed out before it
  const OpenedTable* file = nullptr;  // held by the bind, which outlives its scans
  uint64_t most_export_rows = UINT64_MAX;  // exported to DuckDB at once
};

// Leaves in `unit` its first rows, as many as it exports at once, and returns
// the rest, with the same batch index; none when it goes whole.
std::optional<ScanUnit> split_off_rest(ScanUnit& unit);

// A unit's rows as one Arrow struct array. The string and binary columns
// held as codes and values leave as Arrow dictionaries (DuckDB groups and
// compares those by code), each unit on its own, since the file's chunks
// may be encoded differently; `dictionaries` has the type of each field
// that did, by position, and none for the others.
struct ExportedUnit {
  duckdb::shared_ptr<ArrowChunk> chunk;
  std::vector<std::optional<arrow::DataType>> dictionaries;
};

class SplitStream final : public ArrowStream {
 public:
  // Units start at `first_unit_rows` rows (a table's later files need no
  // small ones: a LIMIT met early is met in the first). A scan that reads no
  // value and has no filter (count(*)) gives `rows_only`, its projection:
  // its units are then that projection over the rows the selection keeps,
  // made by the thread that takes them, with no task on the runtime.
  // Nothing is read before `start`.
  // `hold` keeps the file's descriptor open while the stream lives.
  SplitStream(std::shared_ptr<const OpenedTable> table, ScanExecution scan, arrow::DataType batch_type, size_t threads,
              uint64_t first_unit_rows = STANDARD_VECTOR_SIZE, std::optional<Expression> rows_only = std::nullopt,
              FileHold hold = FileHold());

  // Starts reading ahead on the runtime, before or after threads begin to
  // take; from any thread, and again at no cost. Throws when the runtime is
  // gone (the threads waiting for a split then fail too). With `lend_start`
  // it starts on the calling thread, lent to the runtime, and its first
  // split is read by the first thread that takes; else on a worker.
  void start(bool lend_start = true);

  size_t split_count() const { return ahead_->stream.scan().split_count(); }

  // Whether the scan returns so few rows that one of DuckDB's threads takes
  // them all as fast as the runtime decodes them.
  bool returns_few_rows() const { return ahead_->stream.scan().selects_at_most(kEagerSelectionRows); }

  // The splits DuckDB's threads may share: under a filter, those it keeps
  // when pruning tells before the first split is read. Waits for that.
  size_t splits_to_share() const;

  // Percent of the splits done (DuckDB reads it from its own thread).
  double progress() const;

  // What a take hands out once the locks above it are let go: the credits
  // for the read-ahead (whose next steps run on the thread that sends
  // them) and the wake of another waiting thread.
  struct HandOut {
    size_t credits = 0;
    bool wake_another = false;
    // No unit yet: the read-ahead waits for this thread (its credits, or a
    // task to claim), and the take is to be asked again after `hand_out`.
    bool ask_again = false;
  };
  // The next unit in file order, from any thread; none at the end.
  std::optional<ScanUnit> take();
  // The same, leaving what it hands out in `after` for `hand_out`, which
  // the caller must call (also when it throws) once it holds no lock that
  // the other threads take; none with `after.ask_again` is no end.
  std::optional<ScanUnit> take(HandOut& after);
  void hand_out(HandOut& after);
  // Whether `take` would return at once (rows, the end or a failure).
  bool has_rows_now() const;

  // The unit's rows exported in the calling thread; a failure names the
  // unit's file, which may be any file of the table.
  ExportedUnit to_duckdb_arrow(ScanUnit unit) const;
  // The same rows in the table's own Arrow type, without dictionaries.
  duckdb::shared_ptr<ArrowChunk> to_plain_arrow(ScanUnit unit) const;

  duckdb::shared_ptr<ArrowChunk> GetNextChunk() override;

 private:
  // `rows` exported as `type`; a failure names the file at `path`.
  duckdb::shared_ptr<ArrowChunk> exported(ArrayRef rows, const arrow::DataType& type, std::string_view path,
                                          ExecutionCtx& ctx) const;

  // A failure of the scan, naming the file it read (as a context over the
  // error would show it: the error stays queued for the other threads).
  duckdb::IOException read_error(const TarnelError& error) const;
  // The next unit of a scan that reads no value; none at the end.
  std::optional<ScanUnit> take_rows_only();
  // `take` under the lock; what it hands out is left in `after`.
  std::optional<ScanUnit> take_locked(HandOut& after);
  // Sends `credits` to the read-ahead from this thread lent to the runtime
  // (the coroutine resumes here) and runs the oldest task waiting for a
  // claim here (each task queued for a claim wakes a waiting thread). With
  // no credits and no task waiting, does nothing.
  void lend(size_t credits);

  std::shared_ptr<const OpenedTable> table_;
  arrow::DataType batch_type_;
  uint64_t most_export_rows_;  // of a unit, exported at once
  size_t most_ready_;  // splits taken from the scan and not handed out, at most
  std::shared_ptr<ReadAhead> ahead_;
  std::optional<Sender<char>> credits_;
  std::optional<Receiver<char>> taken_credits_;  // the coroutine's, moved there by `start`
  size_t threads_ = 0;
  std::once_flag started_;
  std::optional<Expression> rows_only_;
  uint64_t rows_only_total_ = 0;  // of a scan that reads no value: the rows it returns
  // Guarded by ahead_->mutex:
  DoublingRamp allowed_ready_{1, most_ready_};  // splits taken and not handed out, now
  // Credits for the splits after one handed out, sent with the next take:
  // by then its first unit has reached DuckDB, whose top-N bound may rule
  // out the splits they read.
  size_t credits_due_ = 0;
  bool done_ = false;
  std::optional<ArrayRef> split_;  // the split being handed out
  uint64_t taken_ = 0;             // its rows handed out so far
  DoublingRamp unit_rows_{STANDARD_VECTOR_SIZE, kMaxSplitRows};  // rows of the next unit
  duckdb::idx_t next_batch_ = 0;
  uint64_t rows_taken_ = 0;
  FileHold hold_;
  // Last: dropping it first stops the coroutine before the rest goes.
  std::optional<Task<void>> producer_;
};

}  // namespace tarnel::sql::read_tarnel
