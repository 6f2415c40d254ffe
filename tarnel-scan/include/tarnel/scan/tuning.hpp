#pragma once
// The sizes a scan is tuned by, together: how long a split may be, how many
// rows one pruning request covers, when sparse splits are joined, when a
// small selection is read all at once, and how far a consumer prunes before
// its first split. Each is a trade of the cost of a task (its set-up, spawns
// and joins) against the reads a consumer that stops early leaves behind.

#include <algorithm>
#include <cstdint>

namespace tarnel {

// A split from layout boundaries is never longer than this (longer gaps are
// cut into near-equal parts).
inline constexpr uint64_t kMaxSplitRows = 100'000;

// A selection's cluster of listed rows read as one split spans at most this
// many rows, and clusters are read apart only when at least
// `kMinClusterGapRows` unselected rows lie between them: a tighter gap costs
// less read through than as one more split.
inline constexpr uint64_t kMaxClusterRows = 3'999;
inline constexpr uint64_t kMinClusterGapRows = 49'999;

// The most rows one pruning request covers. Its masks take a bit per row: at
// 2^19 rows (64 KiB of bits) they come from the heap, not from fresh mappings
// whose faults and unmapping cost more than the pruning, and a window whose
// zones all fail costs no bits at all; it is still several chunks of a
// typical file, so a scan asks a few dozen times per ten million rows.
inline constexpr uint64_t kPruneWindowRows = uint64_t{1} << 19;

// The fewest selected rows a split holds when the selection is sparser than
// the layout's splits: neighbours are joined up to it.
inline constexpr uint64_t kSelectedRowsPerSplit = 64;

// The most rows one task of a dense scan reads: its splits' neighbours join
// it up to this many. A split of a typical file is decoded in a tenth of a
// millisecond, less than the hand-offs of its task (a worker woken, its
// reads, its result back to the consumer), which then bound the scan; a
// few splits a task take about a millisecond. The first tasks of a scan
// read one split each and the bound doubles with each task done, so a
// consumer that stops early leaves as little behind as before.
inline constexpr uint64_t kMaxTaskRows = uint64_t{1} << 18;

// A selection of at most this many rows has every split it touches read at
// once, past the read-ahead's bound: its splits are a few dozen rows each, so
// reading them all costs less than the rounds of a read-ahead that starts at
// one split and doubles, or that starts the last splits only as the consumer
// takes the first, even for a consumer that stops early.
inline constexpr uint64_t kEagerSelectionRows = 4096;

// The rows a filtered scan prunes before its first split is read, to learn
// how few splits its filter keeps: a few dozen windows, so a LIMIT under a
// filter that keeps nothing for long waits no more than that for its rows.
inline constexpr uint64_t kRowsPrunedFirst = uint64_t{1} << 26;

// A filter whose dynamic comparison (a top-N's bound) has no value yet
// holds the read-ahead at one task for at most this many tasks taken: the
// bound comes from the first rows, and the splits started after it are
// pruned instead of read; a bound that never comes costs only these few.
inline constexpr uint64_t kTakesAwaitingDynamicValue = 4;

// The read-ahead's ramp: a bound that starts small and doubles each time the
// consumer takes what it allowed, up to `most`. A consumer that stops after
// its first rows leaves little behind; one that reads on soon has the whole
// read-ahead.
class DoublingRamp {
 public:
  DoublingRamp(uint64_t first, uint64_t most) : now_(first), most_(most) {}
  uint64_t now() const { return now_; }
  // Doubles the bound (never past `most`, never down); returns by how much.
  uint64_t grow() {
    const uint64_t before = now_;
    now_ = std::max(now_, std::min(now_ * 2, most_));
    return now_ - before;
  }

 private:
  uint64_t now_;
  uint64_t most_;
};

}  // namespace tarnel
