#pragma once
// Rows of a flat segment that one evaluation decoded whole, kept for the
// projections of the same rows still to run: a column that a filter reads
// and the projection returns (`count(*)` under a filter too, whose scan
// still returns the filter's column) is then read and decoded once.
//
// A projection claims its rows when it is asked for, before any filter of
// its split runs, and releases them when it finishes or is dropped unrun;
// rows are kept only while a claim waits for them, so nothing outlives the
// split's task.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <tarnel/array/array/array_ref.hpp>

#include "tarnel/layout/layout_reader.hpp"

namespace tarnel {

class SharedRows {
 public:
  void claim(RowRange rows);
  void release(RowRange rows);
  // Keeps `array` (the segment's rows `rows`) when a projection other than
  // the caller (`own_claims` of the claims are the caller's) waits for them.
  void offer(RowRange rows, const ArrayRef& array, uint64_t own_claims);
  // The rows an earlier evaluation kept; none when nobody did.
  std::optional<ArrayRef> find(RowRange rows) const;

 private:
  struct Entry {
    RowRange rows;
    uint64_t claims = 0;
    std::optional<ArrayRef> array;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;  // one per split in flight over the segment
};

// A projection's claim on its rows, released when destroyed (a coroutine
// dropped before it ran destroys its parameters too).
class RowsClaim {
 public:
  RowsClaim(std::shared_ptr<SharedRows> shared, RowRange rows);
  RowsClaim(RowsClaim&& other) noexcept = default;
  RowsClaim& operator=(RowsClaim&&) = delete;
  ~RowsClaim();

  SharedRows& shared() const { return *shared_; }
  RowRange rows() const { return rows_; }

 private:
  std::shared_ptr<SharedRows> shared_;
  RowRange rows_;
};

}  // namespace tarnel
