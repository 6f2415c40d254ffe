/*
 * Takes each file of a COPY from its last row to its joined writer. opened() counts a file in, and
 * close() or abandoned() counts it out; close() either keeps the file for take_kept() or finishes
 * it and queues its writer in `closing_`, where join_beyond_bounds() waits for the oldest.
 * `mutex_` guards the counts, both queues and the first failure, and is released before finishing
 * a file or waiting for a queued writer.
 */
#include "persistent/closing_files.hpp"

#include <duckdb.hpp>

#include <variant>

namespace tarnel::sql {

ClosingFiles::~ClosingFiles() {
  kept_.clear();
  for (Closing& file : closing_) (void)file.writer.blocking_join();
}

void ClosingFiles::opened() {
  std::lock_guard lock(mutex_);
  ++open_;
}

void ClosingFiles::abandoned() {
  std::list<Kept> dropped;  // abandoned outside the lock: each waits for its writer
  std::lock_guard lock(mutex_);
  --open_;
  // The swap leaves the files to `dropped`, which is declared before the lock and so destroyed
  // after it is released.
  dropped.swap(kept_);
  kept_at_.clear();
  kept_cells_ = 0;
}

// `open_` stays as it is: close() already counted the file out when it kept it, so continuing the
// file needs another opened() before its next close().
std::unique_ptr<FileWrite> ClosingFiles::take_kept(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto found = kept_at_.find(key);
  if (found == kept_at_.end()) return nullptr;
  std::unique_ptr<FileWrite> file = std::move(found->second->file);
  kept_cells_ -= file->cells();
  // The list entry goes first, as `found` holds the iterator to it.
  kept_.erase(found->second);
  kept_at_.erase(found);
  return file;
}

void ClosingFiles::close(std::unique_ptr<FileWrite> file, const std::string& key) {
  std::vector<std::unique_ptr<FileWrite>> ending;
  bool last = false;
  {
    std::lock_guard lock(mutex_);
    --open_;
    last = open_ == 0;
    // A file of many rows closes as before: keeping it would hold them.
    if (!key.empty() && open_ > 0 && file->cells() <= bounds_.kept_cells / 8) {
      kept_cells_ += file->cells();
      kept_.push_back(Kept{key, std::move(file)});
      kept_at_[key] = std::prev(kept_.end());
    } else {
      ending.push_back(std::move(file));
    }
    while (!kept_.empty() && (open_ == 0 || kept_.size() > bounds_.most_kept || kept_cells_ > bounds_.kept_cells)) {
      kept_cells_ -= kept_.front().file->cells();
      kept_at_.erase(kept_.front().key);
      ending.push_back(std::move(kept_.front().file));
      kept_.pop_front();
    }
  }
  if (last) release_duckdb_arenas();
  // The kept files close within the bounds too, the last close's as well:
  // a thousand small files compressing at once held four times the memory.
  for (std::unique_ptr<FileWrite>& ended : ending) {
    if (has_failed()) {
      ended.reset();  // abandoned: the COPY fails anyway
      continue;
    }
    // Read now, since the file is gone by the time its writer is queued.
    const uint64_t cells = ended->cells();
    freed_memory_->count(cells);
    std::variant<Task<WriteOutcome>, std::string> writer = ended->finish();
    ended.reset();
    if (auto* failure = std::get_if<std::string>(&writer)) {
      failed(std::move(*failure));
    } else {
      join_beyond_bounds(Closing{std::get<Task<WriteOutcome>>(std::move(writer)), cells}, false);
    }
  }
  // Runs even when this close ended no file: with none open it waits for every queued writer, so
  // their failures are known before the throw below.
  join_beyond_bounds(std::nullopt, true);
  throw_if_failed();
}

void ClosingFiles::join_beyond_bounds(std::optional<Closing> closed, bool all_when_none_open) {
  std::vector<Task<WriteOutcome>> ended;
  {
    std::lock_guard lock(mutex_);
    if (closed) {
      closing_cells_ += closed->cells;
      closing_.push_back(std::move(*closed));
    }
    // The floor goes before both limits. With `fewest_closing` 4 and `closing_cells` 1,000, four
    // files of 5,000 cells wait for nothing; a fifth makes the oldest be joined.
    const auto over = [&] {
      if (all_when_none_open && open_ == 0) return !closing_.empty();
      if (closing_.size() <= bounds_.fewest_closing) return false;
      return closing_.size() > bounds_.most_closing || closing_cells_ > bounds_.closing_cells;
    };
    // Taken off the queue under the lock, so no two threads join the same writer.
    while (over()) {
      closing_cells_ -= closing_.front().cells;
      ended.push_back(std::move(closing_.front().writer));
      closing_.pop_front();
    }
  }
  for (Task<WriteOutcome>& writer : ended) {
    if (std::optional<std::string> failure = failure_of(writer.blocking_join())) failed(std::move(*failure));
  }
}

void ClosingFiles::failed(std::string message) {
  std::lock_guard lock(mutex_);
  // Later failures are dropped, so the message reported is the first one recorded.
  if (!failure_) failure_ = std::move(message);
}

bool ClosingFiles::has_failed() {
  std::lock_guard lock(mutex_);
  return failure_.has_value();
}

void ClosingFiles::throw_if_failed() {
  std::optional<std::string> failure;
  {
    std::lock_guard lock(mutex_);
    // Copied, not moved out, so that later calls throw it too.
    failure = failure_;
  }
  if (failure) throw duckdb::IOException(*failure);
}

}  // namespace tarnel::sql
