#pragma once
// The scan of a table of one or more files, shared by DuckDB's threads: the
// files' split streams (split_stream.hpp) one after another, in the order
// the query named the files. The next files' streams start while the
// current one is handed out, so their first reads overlap the end of the
// files before them. Units are numbered across files, so DuckDB's
// order-keeping operators keep file order; row numbers count per file.
// Each file is taken up (take_up.hpp) as its stream is made: its descriptor
// is held until the scan is past it, and while the files holding theirs
// take a scan's share of the process's descriptors, no more are started
// ahead.

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <tarnel/array/arrow/c_schema.hpp>
#include <tarnel/scan/scan_execution.hpp>

#include "read_tarnel/duckdb_arrow_scan.hpp"
#include "read_tarnel/file_plan.hpp"
#include "read_tarnel/opened_table.hpp"
#include "read_tarnel/split_stream.hpp"

namespace tarnel::sql::read_tarnel {

class TableStream final : public ArrowStream {
 public:
  // The started files' splits may number this many times one file's
  // read-ahead, and of files with few rows that many times again
  // (start_ahead says why).
  static constexpr size_t kFileReadAheads = 4;

  // What is done with a file just before its stream is made.
  using TakeUp = std::function<PlannedFile(PlannedFile)>;

  TableStream(std::vector<PlannedFile> files, arrow::DataType batch_type, size_t threads, TakeUp take_up);

  // As a split stream's (split_stream.hpp), over every file.
  bool returns_few_rows() const;
  size_t splits_to_share() const;
  double progress() const;
  std::optional<ScanUnit> take();
  ExportedUnit to_duckdb_arrow(ScanUnit unit) const;

  duckdb::shared_ptr<ArrowChunk> GetNextChunk() override;

 private:
  // Makes the streams of the files after those started, as many as
  // `kFileReadAheads` read-aheads of one file allow, adding them to `made`
  // for the caller to start.
  void start_ahead(std::vector<std::shared_ptr<SplitStream>>& made);
  // Takes up the next planned file (there is one) and makes its stream; a
  // failure fails every take after.
  void start_next(std::vector<std::shared_ptr<SplitStream>>& made);
  // Starts them all; the first failure, once every one is started.
  std::exception_ptr start_all(const std::vector<std::shared_ptr<SplitStream>>& made) const;
  // What a file's take hands out (split_stream.hpp), for the caller.
  struct HandingOut {
    std::shared_ptr<SplitStream> stream;
    SplitStream::HandOut after;
  };
  // `take` under the lock: the streams it makes and those it finishes are
  // the caller's to start and to let go, and what it hands out, to hand out.
  std::optional<ScanUnit> take_locked(std::vector<std::shared_ptr<SplitStream>>& made,
                                      std::vector<std::shared_ptr<SplitStream>>& finished, HandingOut& handing);

  arrow::DataType batch_type_;
  size_t threads_;
  size_t file_count_;
  TakeUp take_up_;
  std::mutex mutex_;  // guards what follows, up to `files_done_`
  std::deque<PlannedFile> waiting_;                  // not started, in order
  struct Started {
    // Shared with the thread that starts it after letting the lock go.
    std::shared_ptr<SplitStream> stream;
    // Without a filter, the rows it has left to hand out: the next file's
    // rows are handed out without waiting for this one to report its end.
    std::optional<uint64_t> rows_left;
    bool holds = false;  // its descriptor
  };
  std::deque<Started> started_;  // the current first
  size_t holding_ = 0;           // of `started_`, those that hold their descriptors
  std::exception_ptr failed_;    // a take-up's failure
  duckdb::idx_t next_batch_ = 0;
  std::atomic<size_t> files_done_ = 0;
  // The first file's stream, never released: it exports every file's rows
  // (they share one Arrow type) and answers for a table of one file.
  SplitStream* first_ = nullptr;
  std::shared_ptr<SplitStream> first_owned_;
};

}  // namespace tarnel::sql::read_tarnel
