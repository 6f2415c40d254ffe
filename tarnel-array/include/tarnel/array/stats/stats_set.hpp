#pragma once
// Statistics of an array: a small set of (statistic, exact or inexact value)
// entries, held in a cell that every handle of one array record shares.
// Statistics are caches of facts about immutable values: an exact entry stays
// true for the array's whole life; an inexact one is only a bound (a lower
// bound for Min; an upper bound for Max and the counts) and is recomputed when
// an exact value is asked for.

#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/stats/stat.hpp"
#include "tarnel/error/bare_formatter.hpp"
#include "tarnel/utils/debug.hpp"
#include "tarnel/utils/ref.hpp"
#include "tarnel/utils/small_vec.hpp"

namespace tarnel {

class ExecutionCtx;

// A statistic's value with its precision. An `Absent` value counts as missing.
struct StatValue {
  Scalar value;
  Precision precision = Precision::Exact;
  bool is_exact() const { return precision == Precision::Exact; }
  bool is_absent() const { return precision == Precision::Absent; }

  static StatValue exact(Scalar value) { return StatValue{std::move(value), Precision::Exact}; }
  static StatValue inexact(Scalar value) { return StatValue{std::move(value), Precision::Inexact}; }
  static StatValue absent() { return StatValue{Scalar(), Precision::Absent}; }
  // Exact(Scalar { .. }), Inexact(..), Absent
  void fmt_debug(DebugWriter& w) const;
};

class StatsSet {
 public:
  struct Entry {
    Stat stat;
    StatValue value;
  };

  // Sets a statistic: an existing entry is replaced in place, a new one appended.
  void set(Stat stat, StatValue value);
  // Removes the statistic, keeping the order of the others.
  void clear(Stat stat);
  // The statistic's value; null when it has no entry or holds `Absent`.
  const StatValue* get(Stat stat) const;
  // The entry as stored, `Absent` included.
  const StatValue* get_entry(Stat stat) const;
  // The value re-typed for an array of `dtype` (`stat_dtype`); none when
  // missing. A value under a statistic that has no type for `dtype` ("Must
  // have valid dtype if value is present"), or one that does not fit that
  // type ("failed to construct a scalar statistic"), is an error: sets are
  // also read back from files.
  TarnelResult<std::optional<StatValue>> get_scalar(Stat stat, const DType& dtype) const;
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  // The entries in insertion order.
  std::span<const Entry> iter() const { return entries_.span(); }
  std::span<const Entry> entries() const { return entries_.span(); }

  // Folds `source` (describing the same values, typed by `source_dtype`) into
  // this set (typed by `dtype`), keeping for every statistic the intersection
  // of both bounds. Contradicting bounds end the walk with
  // "{} bounds ({}, {}) do not overlap"; statistics refined before stay refined.
  TarnelResult<void> refine_with(const DType& dtype, const StatsSet& source, const DType& source_dtype);

 private:
  SmallVec<Entry, 4> entries_;
};

// The cell: a reader-writer lock around a set, shared by all handles of a record.
class SharedStatsSet : public RefCounted {
 public:
  StatsSet read() const {
    std::shared_lock lock(mutex_);
    return set_;
  }
  // A copy of the set; the handle is released afterwards.
  static StatsSet into_owned(Ref<SharedStatsSet> cell) { return cell->read(); }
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

// An array's statistics: the array together with its shared cell. Reads and
// writes lock the cell only for the copy; computations run without a lock and
// the aggregate front-ends store what they compute.
class StatsSetRef {
 public:
  explicit StatsSetRef(ArrayRef array) : array_(std::move(array)) {}

  std::optional<StatValue> get(Stat stat) const;
  void set(Stat stat, StatValue value) const;
  void clear(Stat stat) const;
  // Replaces every entry.
  void replace(StatsSet set) const;
  // A copy of every entry, taken under the read lock.
  StatsSet to_owned() const;
  // Sets every entry in order under one write lock.
  void set_iter(const StatsSet& entries) const;

  // Copies in the statistics of another array with the same values: an exact
  // source entry always wins; an inexact or absent one never replaces an
  // exact target entry. The source is copied before the target is locked, so
  // no two cells are ever locked together.
  void inherit_from(const SharedStatsSet& source) const;

  // The exact cached value, else the value computed through the aggregate
  // functions (which cache it); none when the statistic has no value here
  // (IsConstant of an empty array, Min of an all-null one, NaNCount of integers).
  TarnelResult<std::optional<Scalar>> compute_stat(Stat stat, ExecutionCtx& ctx) const;
  // Every statistic of `stats` in order, as exact entries of a fresh set;
  // none and null values are skipped; the first error ends it.
  TarnelResult<StatsSet> compute_all(std::span<const Stat> stats, ExecutionCtx& ctx) const;
  // Hints: a failed computation gives none after a warning
  // ("Failed to compute stat {}: {}"), and so does a value of the wrong kind
  // ("Failed to compute stat {} as {}"), which only a corrupt set can hold.
  // `T` is bool or one of the eight integer types ("Failed to compute stat
  // max as u8" when the value does not fit).
  template <class T>
  std::optional<T> compute_as(Stat stat, ExecutionCtx& ctx) const;
  std::optional<bool> compute_as_bool(Stat stat, ExecutionCtx& ctx) const { return compute_as<bool>(stat, ctx); }
  std::optional<uint64_t> compute_as_usize(Stat stat, ExecutionCtx& ctx) const;
  std::optional<bool> compute_is_constant(ExecutionCtx& ctx) const { return compute_as_bool(Stat::IsConstant, ctx); }
  std::optional<uint64_t> compute_null_count(ExecutionCtx& ctx) const {
    return compute_as_usize(Stat::NullCount, ctx);
  }

 private:
  ArrayRef array_;
};

}  // namespace tarnel

// Formats as the display name ("null_count"), unpadded.
template <>
struct fmt::formatter<tarnel::Stat> : tarnel::BareFormatter {
  template <class Ctx>
  auto format(tarnel::Stat stat, Ctx& ctx) const {
    return write(tarnel::stat_name(stat), ctx);
  }
};
