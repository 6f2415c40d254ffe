#pragma once
// The scan of a table of one or more files, shared by DuckDB's threads: the
// files' split streams (split_stream.hpp) one after another, in the order
// the query named the files. The next files' streams start while the
// current one is handed out, so their first reads overlap the end of the
// files before them. Units are numbered across files, so DuckDB's
// order-keeping operators keep file order; row numbers count per file.

#include <atomic>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <tarnel/array/arrow/c_schema.hpp>
#include <tarnel/scan/scan_execution.hpp>

#include "read_tarnel/duckdb_arrow_scan.hpp"
#include "read_tarnel/opened_table.hpp"
#include "read_tarnel/split_stream.hpp"

namespace tarnel::sql::read_tarnel {

// A file whose scan is planned: files that statistics rule out have none.
struct PlannedFile {
  std::shared_ptr<const OpenedTable> file;
  ScanExecution scan;
  std::optional<Expression> rows_only;  // as a split stream's
};

class TableStream final : public ArrowStream {
 public:
  // The started files' splits may number this many times one file's
  // read-ahead, and of files with few rows that many times again
  // (start_ahead says why).
  static constexpr size_t kFileReadAheads = 4;

  TableStream(std::vector<PlannedFile> files, arrow::DataType batch_type, size_t threads);

  // As a split stream's (split_stream.hpp), over every file.
  bool returns_few_rows() const;
  size_t splits_to_share() const;
  double progress() const;
  std::optional<ScanUnit> take();
  ExportedUnit to_duckdb_arrow(ArrayRef rows) const;

  duckdb::shared_ptr<ArrowChunk> GetNextChunk() override;

 private:
  // Makes the streams of the files after those started, as many as
  // `kFileReadAheads` read-aheads of one file allow, adding them to `made`
  // for the caller to start.
  void start_ahead(std::vector<std::shared_ptr<SplitStream>>& made);
  // Makes the stream of the next planned file (there is one).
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
  std::mutex mutex_;  // guards what follows, up to `files_done_`
  std::deque<PlannedFile> waiting_;                  // not started, in order
  struct Started {
    // Shared with the thread that starts it after letting the lock go.
    std::shared_ptr<SplitStream> stream;
    // Without a filter, the rows it has left to hand out: the next file's
    // rows are handed out without waiting for this one to report its end.
    std::optional<uint64_t> rows_left;
  };
  std::deque<Started> started_;  // the current first
  duckdb::idx_t next_batch_ = 0;
  std::atomic<size_t> files_done_ = 0;
  // The first file's stream, never released: it exports every file's rows
  // (they share one Arrow type) and answers for a table of one file.
  SplitStream* first_ = nullptr;
  std::shared_ptr<SplitStream> first_owned_;
};

}  // namespace tarnel::sql::read_tarnel
