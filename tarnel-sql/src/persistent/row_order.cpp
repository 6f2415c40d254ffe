/*
 * Rows go straight to the writer when their part is at or below the lowest one read, and otherwise
 * into a map sorted by part, which lowest_read empties from the front and take_the_rest empties at
 * the end. One mutex guards the map, its byte count and the list of waiting threads; a second is
 * held during the writes, so rows can still be kept meanwhile. take does not test the bound
 * itself, so may_take has to be asked first.
 */
#include "persistent/row_order.hpp"

#include <algorithm>

#include <duckdb/parallel/pipeline.hpp>

#include "persistent/group_rows.hpp"

namespace tarnel::sql {

template <class Rows>
void RowOrder<Rows>::lowest_read(duckdb::idx_t part) {
  std::unique_lock order(mutex_);
  if (part <= lowest_) return;
  lowest_ = part;
  // The lowest part's own kept rows go too: its thread hands the rest on.
  std::vector<Rows> whole;
  // With parts 3, 4 and 7 kept and `part` 4, this hands on 3 and 4 and leaves 7.
  while (!kept_.empty() && kept_.begin()->first <= part) {
    Kept& kept = kept_.begin()->second;
    kept_bytes_ -= kept.bytes;
    for (Rows& rows : kept.rows) whole.push_back(std::move(rows));
    kept_.erase(kept_.begin());
  }
  std::vector<duckdb::InterruptState> resumed;
  resumed.swap(waiting_);
  write_in_turn(order, std::move(whole), resumed);
}

template <class Rows>
bool RowOrder<Rows>::in_turn(duckdb::idx_t part) {
  std::lock_guard order(mutex_);
  return part <= lowest_;
}

template <class Rows>
bool RowOrder<Rows>::may_take(duckdb::idx_t part, const duckdb::InterruptState& interrupt) {
  std::lock_guard order(mutex_);
  if (part <= lowest_ || part < never_waits_below_ || kept_bytes_ < kept_bound_) return true;
  // Queued under the lock the test ran under, so that lowest_read cannot move on in between and
  // miss this thread.
  waiting_.push_back(interrupt);
  return false;
}

template <class Rows>
void RowOrder<Rows>::never_waits_below(duckdb::idx_t end) {
  std::unique_lock order(mutex_);
  never_waits_below_ = std::max(never_waits_below_, end);
  std::vector<duckdb::InterruptState> resumed;
  resumed.swap(waiting_);
  order.unlock();
  for (const duckdb::InterruptState& interrupt : resumed) interrupt.Callback();
}

template <class Rows>
void RowOrder<Rows>::take(duckdb::idx_t part, Rows rows, uint64_t bytes) {
  std::unique_lock order(mutex_);
  if (part <= lowest_) {
    std::vector<Rows> now;
    now.push_back(std::move(rows));
    return write_in_turn(order, std::move(now), {});
  }
  Kept& kept = kept_[part];
  kept.bytes += bytes;
  kept_bytes_ += bytes;
  kept.rows.push_back(std::move(rows));
}

template <class Rows>
void RowOrder<Rows>::take_the_rest() {
  std::unique_lock order(mutex_);
  std::vector<Rows> rest;
  for (auto& [part, kept] : kept_) {
    for (Rows& rows : kept.rows) rest.push_back(std::move(rows));
  }
  kept_.clear();
  kept_bytes_ = 0;
  write_in_turn(order, std::move(rest), {});
}

template <class Rows>
void RowOrder<Rows>::write_in_turn(std::unique_lock<std::mutex>& order, std::vector<Rows> rows,
                                   const std::vector<duckdb::InterruptState>& resumed) {
  std::unique_lock writing(writing_);
  order.unlock();
  // Called before the writes, so that a write that throws leaves no thread waiting.
  for (const duckdb::InterruptState& interrupt : resumed) interrupt.Callback();
  for (Rows& part_rows : rows) write_(std::move(part_rows));
}

template <class Rows>
void RowOrder<Rows>::thread_done_at(duckdb::idx_t at) {
  constexpr duckdb::idx_t kPipelineParts = duckdb::PipelineBuildState::BATCH_INCREMENT;
  // With N parts a pipeline, a thread ending at 2N+5 lifts the waiting below 3N; one ending at
  // 3N-1, the pipeline's last number, changes nothing.
  if (at % kPipelineParts != kPipelineParts - 1) never_waits_below((at / kPipelineParts + 1) * kPipelineParts);
}

template class RowOrder<ArrayRef>;
template class RowOrder<GroupRowsRef>;

}  // namespace tarnel::sql
