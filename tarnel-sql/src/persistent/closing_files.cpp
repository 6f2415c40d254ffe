#include "persistent/closing_files.hpp"

#include <duckdb.hpp>

#include <variant>

namespace tarnel::sql {

ClosingFiles::~ClosingFiles() {
  for (Closing& file : closing_) (void)file.writer.blocking_join();
}

void ClosingFiles::opened() {
  std::lock_guard lock(mutex_);
  ++open_;
}

void ClosingFiles::abandoned() {
  std::lock_guard lock(mutex_);
  --open_;
}

void ClosingFiles::close(std::unique_ptr<FileWrite> file) {
  {
    std::lock_guard lock(mutex_);
    --open_;
  }
  const uint64_t cells = file->cells();
  std::variant<Task<WriteOutcome>, std::string> writer = file->finish();
  std::vector<Closing> closed;
  if (auto* failure = std::get_if<std::string>(&writer)) {
    failed(std::move(*failure));
  } else {
    closed.push_back(Closing{std::get<Task<WriteOutcome>>(std::move(writer)), cells});
  }
  join_beyond_bounds(std::move(closed));
  throw_if_failed();
}

void ClosingFiles::join_beyond_bounds(std::vector<Closing> closed) {
  std::vector<Task<WriteOutcome>> ended;
  {
    std::lock_guard lock(mutex_);
    for (Closing& file : closed) {
      closing_cells_ += file.cells;
      closing_.push_back(std::move(file));
    }
    const auto over = [&] {
      if (open_ == 0) return !closing_.empty();
      if (closing_.size() <= bounds_.fewest_closing) return false;
      return closing_.size() > bounds_.most_closing || closing_cells_ > bounds_.closing_cells;
    };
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
  if (!failure_) failure_ = std::move(message);
}

void ClosingFiles::throw_if_failed() {
  std::optional<std::string> failure;
  {
    std::lock_guard lock(mutex_);
    failure = failure_;
  }
  if (failure) throw duckdb::IOException(*failure);
}

}  // namespace tarnel::sql
