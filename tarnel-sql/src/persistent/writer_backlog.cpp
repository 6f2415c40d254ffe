#include "persistent/writer_backlog.hpp"

namespace tarnel::sql {

void WriterBacklog::prepared(const duckdb::ColumnDataCollection& rows) {
  const uint64_t bytes = rows.AllocationSize();
  std::unique_lock lock(mutex_);
  const uint64_t ticket = next_ticket_++;
  waiting_.insert(ticket);
  room_.wait(lock, [&] {
    return ended_ || prepared_bytes_ + held_bytes_ < most_bytes_ || (!handing_over_ && *waiting_.begin() == ticket);
  });
  waiting_.erase(ticket);
  prepared_bytes_ += bytes;
  // The next longest waiting goes on too, unless a hand-over has begun.
  const bool next = !waiting_.empty() && !handing_over_;
  lock.unlock();
  if (next) room_made();
}

WriterBacklog::HandOver::HandOver(WriterBacklog& backlog, duckdb::unique_ptr<duckdb::ColumnDataCollection> rows)
    : backlog_(backlog) {
  const uint64_t bytes = rows->AllocationSize();
  {
    std::lock_guard lock(backlog_.mutex_);
    backlog_.handing_over_ = true;
    backlog_.prepared_bytes_ -= std::min(bytes, backlog_.prepared_bytes_);
    backlog_.held_bytes_ += bytes;
  }
  rows_ = std::shared_ptr<const duckdb::ColumnDataCollection>(
      rows.release(), [owner = backlog_.shared_from_this(), bytes](const duckdb::ColumnDataCollection* done) {
        delete done;
        owner->released(bytes);
      });
}

WriterBacklog::HandOver::~HandOver() {
  {
    std::lock_guard lock(backlog_.mutex_);
    backlog_.handing_over_ = false;
  }
  backlog_.room_made();
}

void WriterBacklog::released(uint64_t bytes) {
  bool room = false;
  {
    std::lock_guard lock(mutex_);
    const uint64_t low = most_bytes_ / 2;
    const bool was_high = prepared_bytes_ + held_bytes_ > low;
    held_bytes_ -= bytes;
    // The waiting threads go on once half the room is free, not at every
    // batch turned, or each would wake them all.
    room = was_high && prepared_bytes_ + held_bytes_ <= low;
  }
  if (room) room_made();
}

void WriterBacklog::ended() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  room_made();
}

void WriterBacklog::room_made() { room_.notify_all(); }

}  // namespace tarnel::sql
