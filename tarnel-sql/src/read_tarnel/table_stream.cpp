#include "read_tarnel/table_stream.hpp"

#include <algorithm>

#include <tarnel/io/file_pool.hpp>

namespace tarnel::sql::read_tarnel {

TableStream::TableStream(std::vector<PlannedFile> files, arrow::DataType batch_type, size_t threads, TakeUp take_up)
    : batch_type_(std::move(batch_type)), threads_(threads), file_count_(files.size()), take_up_(std::move(take_up)) {
  number_of_rows = 0;
  for (PlannedFile& file : files) {
    number_of_rows += static_cast<int64_t>(file.file->rows);
    waiting_.push_back(std::move(file));
  }
  std::vector<std::shared_ptr<SplitStream>> made;
  start_ahead(made);
  if (std::exception_ptr failed = start_all(made)) std::rethrow_exception(failed);
}

std::exception_ptr TableStream::start_all(const std::vector<std::shared_ptr<SplitStream>>& made) const {
  std::exception_ptr failed;
  for (const std::shared_ptr<SplitStream>& stream : made) {
    try {
      // The first file's first split is for the thread that takes it; the
      // files after it are read ahead on the workers.
      stream->start(stream.get() == first_);
    } catch (...) {
      if (!failed) failed = std::current_exception();
    }
  }
  return failed;
}

void TableStream::start_ahead(std::vector<std::shared_ptr<SplitStream>>& made) {
  // Small files have a split or two each: one file at a time would read
  // only that many at once, where one large file has its whole read-ahead.
  // Files are started until their splits fill several read-aheads (and
  // always the next one): each file's first split waits through hand-offs
  // of its own (its coroutine, its task, its reads) that do not shrink with
  // its size, and only many files under way at once hide them. Their splits
  // wait still encoded, so this holds bytes of the files only. Files of a
  // few hundred rows wait on those hand-offs (pruning their zones, reading
  // their one split) far longer than on their rows: while the started files
  // hold fewer rows than one long split, `kFileReadAheads` times as many
  // are started.
  size_t splits = 0;
  uint64_t rows = 0;
  for (const Started& started : started_) {
    splits += started.stream->split_count();
    rows += static_cast<uint64_t>(started.stream->number_of_rows);
  }
  while (!waiting_.empty()) {
    const size_t bound = kFileReadAheads * waiting_.front().file->max_in_flight;
    const bool few_rows = rows < kMaxSplitRows && splits < kFileReadAheads * bound;
    if (started_.size() >= 2 && splits >= bound && !few_rows) break;
    // A scan holds a bounded number of descriptors; the current file always
    // starts.
    if (holding_ > 0 && holding_ >= LocalFilePool::process().hold_share()) break;
    splits += waiting_.front().scan.split_count();
    rows += waiting_.front().file->rows;
    start_next(made);
  }
}

void TableStream::start_next(std::vector<std::shared_ptr<SplitStream>>& made) {
  PlannedFile next = std::move(waiting_.front());
  waiting_.pop_front();
  try {
    next = take_up_(std::move(next));
  } catch (...) {
    failed_ = std::current_exception();
    throw;
  }
  std::optional<uint64_t> rows;
  if (!next.scan.has_filter()) rows = next.scan.selected_rows();
  const bool holds = next.hold.holds();
  started_.push_back(Started{
      std::make_shared<SplitStream>(std::move(next.file), std::move(next.scan), batch_type_, threads_,
                                    first_ == nullptr ? STANDARD_VECTOR_SIZE : kMaxSplitRows, std::move(next.rows_only),
                                    std::move(next.hold)),
      rows, holds});
  if (holds) ++holding_;
  if (first_ == nullptr) first_ = started_.back().stream.get();
  made.push_back(started_.back().stream);
}

bool TableStream::returns_few_rows() const {
  if (first_ == nullptr) return true;
  return file_count_ == 1 && first_->returns_few_rows();
}

size_t TableStream::splits_to_share() const {
  if (first_ == nullptr) return 0;
  if (file_count_ == 1) return first_->splits_to_share();
  size_t splits = 0;
  for (const Started& started : started_) splits += started.stream->split_count();
  for (const PlannedFile& file : waiting_) splits += file.scan.split_count();
  return splits;
}

double TableStream::progress() const {
  if (first_ == nullptr) return 100.0;
  if (file_count_ == 1) return first_->progress();
  return 100.0 * static_cast<double>(files_done_.load(std::memory_order_relaxed)) / static_cast<double>(file_count_);
}

std::optional<ScanUnit> TableStream::take() {
  // Finished files' streams go, and the next ones start (a spawn and a
  // wake each), once the lock is let go: every other thread waits on it.
  // Those made start even when the take fails: threads may wait on them.
  // So does what the take hands out: its credits run the read-ahead's next
  // task on this thread, and a take that found no rows ready asks again
  // after it.
  for (;;) {
    std::vector<std::shared_ptr<SplitStream>> finished;
    std::vector<std::shared_ptr<SplitStream>> made;
    HandingOut handing;
    std::optional<ScanUnit> unit;
    std::exception_ptr failed;
    try {
      unit = take_locked(made, finished, handing);
    } catch (...) {
      failed = std::current_exception();
    }
    if (handing.stream) {
      try {
        handing.stream->hand_out(handing.after);
      } catch (...) {
        if (!failed) failed = std::current_exception();
      }
    }
    const std::exception_ptr start_failed = start_all(made);
    if (failed) std::rethrow_exception(failed);
    if (start_failed) std::rethrow_exception(start_failed);
    if (!handing.after.ask_again) return unit;
  }
}

std::optional<ScanUnit> TableStream::take_locked(std::vector<std::shared_ptr<SplitStream>>& made,
                                                 std::vector<std::shared_ptr<SplitStream>>& finished,
                                                 HandingOut& handing) {
  // One thread at a time: a thread that waits here for the next rows waits
  // for the same rows as the one inside.
  const std::lock_guard<std::mutex> lock(mutex_);
  if (failed_) std::rethrow_exception(failed_);
  while (!started_.empty()) {
    Started& current = started_.front();
    if (!current.rows_left || *current.rows_left > 0) {
      // Those made here start now if this thread is to wait: the files met
      // next may be among them, and each reads ahead only once started.
      if (!made.empty() && !current.stream->has_rows_now()) {
        const std::exception_ptr started = start_all(made);
        made.clear();
        if (started) std::rethrow_exception(started);
      }
      // Made by another thread that has not started it yet.
      current.stream->start();
      // What an earlier file's take handed out goes first.
      if (handing.stream) handing.stream->hand_out(handing.after);
      handing.stream = current.stream;
      if (std::optional<ScanUnit> unit = current.stream->take(handing.after)) {
        if (current.rows_left) *current.rows_left -= std::min(*current.rows_left, unit->rows.len());
        unit->batch_index = next_batch_++;
        return unit;
      }
      if (handing.after.ask_again) return std::nullopt;
    }
    std::shared_ptr<SplitStream> done = std::move(current.stream);
    if (current.holds) --holding_;
    started_.pop_front();
    if (done.get() == first_)
      first_owned_ = std::move(done);
    else
      finished.push_back(std::move(done));
    files_done_.fetch_add(1, std::memory_order_relaxed);
    start_ahead(made);
  }
  return std::nullopt;
}

ExportedUnit TableStream::to_duckdb_arrow(ScanUnit unit) const {
  return first_->to_duckdb_arrow(std::move(unit));  // a unit was taken, so there is a first
}

duckdb::shared_ptr<ArrowChunk> TableStream::GetNextChunk() {
  std::optional<ScanUnit> unit = take();
  if (!unit) return duckdb::make_shared_ptr<ArrowChunk>();  // no release callback: the end
  return first_->to_plain_arrow(std::move(*unit));
}

}  // namespace tarnel::sql::read_tarnel
