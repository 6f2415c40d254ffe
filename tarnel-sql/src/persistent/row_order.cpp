#include "persistent/row_order.hpp"

#include <algorithm>

namespace tarnel::sql {

void RowOrder::lowest_read(duckdb::idx_t part) {
  std::unique_lock order(mutex_);
  if (part <= lowest_) return;
  lowest_ = part;
  // The lowest part's own kept rows go too: its thread hands the rest on.
  std::vector<ArrayRef> whole;
  while (!kept_.empty() && kept_.begin()->first <= part) {
    Kept& kept = kept_.begin()->second;
    kept_bytes_ -= kept.bytes;
    for (ArrayRef& rows : kept.rows) whole.push_back(std::move(rows));
    kept_.erase(kept_.begin());
  }
  std::vector<duckdb::InterruptState> resumed;
  resumed.swap(waiting_);
  write_in_turn(order, whole, resumed);
}

bool RowOrder::may_take(duckdb::idx_t part, const duckdb::InterruptState& interrupt) {
  std::lock_guard order(mutex_);
  if (part <= lowest_ || part < never_waits_below_ || kept_bytes_ < kept_bound_) return true;
  waiting_.push_back(interrupt);
  return false;
}

void RowOrder::never_waits_below(duckdb::idx_t end) {
  std::unique_lock order(mutex_);
  never_waits_below_ = std::max(never_waits_below_, end);
  std::vector<duckdb::InterruptState> resumed;
  resumed.swap(waiting_);
  order.unlock();
  for (const duckdb::InterruptState& interrupt : resumed) interrupt.Callback();
}

void RowOrder::take(duckdb::idx_t part, ArrayRef rows) {
  const uint64_t bytes = rows.nbytes();  // counted once, and not under the lock
  std::unique_lock order(mutex_);
  if (part <= lowest_) return write_in_turn(order, {std::move(rows)}, {});
  Kept& kept = kept_[part];
  kept.bytes += bytes;
  kept_bytes_ += bytes;
  kept.rows.push_back(std::move(rows));
}

void RowOrder::take_the_rest() {
  std::unique_lock order(mutex_);
  std::vector<ArrayRef> rest;
  for (auto& [part, kept] : kept_) {
    for (ArrayRef& array : kept.rows) rest.push_back(std::move(array));
  }
  kept_.clear();
  kept_bytes_ = 0;
  write_in_turn(order, rest, {});
}

void RowOrder::write_in_turn(std::unique_lock<std::mutex>& order,
                             const std::vector<ArrayRef>& rows,
                             const std::vector<duckdb::InterruptState>& resumed) {
  std::unique_lock writing(writing_);
  order.unlock();
  for (const duckdb::InterruptState& interrupt : resumed) interrupt.Callback();
  for (const ArrayRef& array : rows) write_(array);
}

}  // namespace tarnel::sql
