#pragma once
// Statistics of an array: a small set of (statistic, exact or inexact value)
// entries, held in a cell that every handle of one array record shares.

#include <cstdint>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/utils/ref.hpp"

namespace tarnel {

enum class Stat : uint8_t {
  IsConstant = 0,
  IsSorted = 1,
  IsStrictSorted = 2,
  Max = 3,
  Min = 4,
  Sum = 5,
  NullCount = 6,
  UncompressedSizeInBytes = 7,
  NaNCount = 8,
};
inline constexpr size_t kStatCount = 9;

// "is_constant", "is_sorted", ..., "nan_count"
std::string_view stat_name(Stat stat);

enum class Precision : uint8_t { Exact = 0, Inexact = 1, Absent = 2 };

// A statistic's value with its precision.
struct StatValue {
  Scalar value;
  Precision precision = Precision::Exact;
  bool is_exact() const { return precision == Precision::Exact; }
};

class StatsSet {
 public:
  struct Entry {
    Stat stat;
    StatValue value;
  };

  // Sets a statistic, replacing an earlier entry of it.
  void set(Stat stat, StatValue value);
  void clear(Stat stat);
  const StatValue* get(Stat stat) const;
  bool empty() const { return entries_.empty(); }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// The cell: a reader-writer lock around a set, shared by all handles of a record.
class SharedStatsSet : public RefCounted {
 public:
  StatsSet read() const {
    std::shared_lock lock(mutex_);
    return set_;
  }
  template <class F>
  auto with_read(F&& f) const {
    std::shared_lock lock(mutex_);
    return f(set_);
  }
  template <class F>
  auto with_write(F&& f) {
    std::unique_lock lock(mutex_);
    return f(set_);
  }

 private:
  mutable std::shared_mutex mutex_;
  StatsSet set_;
};

// An array's statistics: the array together with its shared cell.
class StatsSetRef {
 public:
  explicit StatsSetRef(ArrayRef array) : array_(std::move(array)) {}

  std::optional<StatValue> get(Stat stat) const;
  void set(Stat stat, StatValue value) const;
  void clear(Stat stat) const;
  // A copy of every entry, taken under the read lock.
  StatsSet to_owned() const;
  // Sets every entry under one write lock.
  void set_iter(const StatsSet& entries) const;

 private:
  ArrayRef array_;
};

}  // namespace tarnel
