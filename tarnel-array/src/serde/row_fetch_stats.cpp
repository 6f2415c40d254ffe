/*
 * Counts row fetches in atomics behind `counts_`, so const methods can add to them from several
 * threads. All operations are relaxed: no update is lost, but counts() loads the fields one by one
 * and may mix moments while others are writing.
 */
#include "tarnel/array/serde/row_fetch_stats.hpp"

#include <fmt/format.h>

namespace tarnel {

void RowFetchStats::read(uint64_t ranges, uint64_t bytes) const {
  counts_->reads.fetch_add(1, std::memory_order_relaxed);
  counts_->ranges.fetch_add(ranges, std::memory_order_relaxed);
  counts_->bytes.fetch_add(bytes, std::memory_order_relaxed);
}

// A whole read is also counted as a read of one range, so `reads` includes `whole_reads`.
void RowFetchStats::whole_read(uint64_t bytes) const {
  counts_->whole_reads.fetch_add(1, std::memory_order_relaxed);
  read(1, bytes);
}

void RowFetchStats::chain(uint64_t reads) const {
  counts_->fetches.fetch_add(1, std::memory_order_relaxed);
  // Raises `deepest` to the maximum seen. A failed exchange reloads `seen`, so the loop ends once
  // another thread has stored an equal or larger value; with 3 stored, a chain of 2 changes
  // nothing.
  uint64_t seen = counts_->deepest.load(std::memory_order_relaxed);
  while (seen < reads && !counts_->deepest.compare_exchange_weak(seen, reads, std::memory_order_relaxed)) {
  }
}

RowFetchCounts RowFetchStats::counts() const {
  const auto get = [](const std::atomic<uint64_t>& v) { return v.load(std::memory_order_relaxed); };
  return {get(counts_->reads),       get(counts_->ranges),  get(counts_->bytes),  get(counts_->trees_read),
          get(counts_->whole_reads), get(counts_->fetches), get(counts_->deepest)};
}

std::string RowFetchStats::summary() const {
  const RowFetchCounts c = counts();
  return fmt::format("rounds {} fetches {} reads {} ranges {} bytes {} trees {} whole {}", c.deepest, c.fetches,
                     c.reads, c.ranges, c.bytes, c.trees_read, c.whole_reads);
}

void RowFetchStats::fmt_debug(DebugWriter& w) const {
  const RowFetchCounts c = counts();
  w.record("RowFetchStats")
      .field("reads", c.reads)
      .field("ranges", c.ranges)
      .field("bytes", c.bytes)
      .field("trees_read", c.trees_read)
      .field("whole_reads", c.whole_reads)
      .field("fetches", c.fetches)
      .field("deepest", c.deepest)
      .finish();
}

}  // namespace tarnel
