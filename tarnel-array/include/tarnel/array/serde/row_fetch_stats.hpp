#pragma once
// What the row fetches of a session read: how many reads they made (each a
// batch of ranges asked for together), how many ranges and bytes those held,
// how many array trees they had to read first, and the longest chain of
// reads one fetch waited through, one after another. A read that serves
// several segments at once counts once. Copies share the counts, so a
// command can read them after the work its session did.
//
// `tn query --timer` prints them; tests count bytes with them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tarnel/utils/debug.hpp"

namespace tarnel {

struct RowFetchCounts {
  uint64_t reads = 0;        // batches of ranges, each one trip to the file
  uint64_t ranges = 0;       // ranges in those batches
  uint64_t bytes = 0;        // bytes those ranges held
  uint64_t trees_read = 0;   // array trees read from their segments' ends
  uint64_t whole_reads = 0;  // segments read whole for a few rows
  uint64_t fetches = 0;      // segments whose rows were fetched
  uint64_t deepest = 0;      // the most reads one fetch waited for in turn
  friend bool operator==(const RowFetchCounts&, const RowFetchCounts&) = default;
};

class RowFetchStats {
 public:
  static constexpr std::string_view type_path = "tarnel_array::serde::RowFetchStats";

  RowFetchStats() : counts_(std::make_shared<Atomic>()) {}

  // One batch of `ranges` ranges, `bytes` long in all.
  void read(uint64_t ranges, uint64_t bytes) const;
  void tree_read() const { counts_->trees_read.fetch_add(1, std::memory_order_relaxed); }
  void whole_read(uint64_t bytes) const;
  // A fetch (of one segment's rows) that waited for `reads` reads one after
  // another.
  void chain(uint64_t reads) const;

  RowFetchCounts counts() const;
  // "rounds R fetches N reads N ranges N bytes N trees N whole N": rounds
  // being the deepest chain (reads / fetches the mean one).
  std::string summary() const;

  void fmt_debug(DebugWriter& w) const;

 private:
  struct Atomic {
    std::atomic<uint64_t> reads{0}, ranges{0}, bytes{0}, trees_read{0}, whole_reads{0}, fetches{0}, deepest{0};
  };
  std::shared_ptr<Atomic> counts_;
};

}  // namespace tarnel
