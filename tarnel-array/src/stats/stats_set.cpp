/*
 * Names and types the statistics, stores them per array and decodes them from a bitset. StatsSet
 * is a plain list searched linearly, with at most one entry per statistic as long as entries go in
 * through set. StatsSetRef wraps the set inside an array's record and goes through the cell's read
 * and write calls, so each of its methods is one locked step, while a get followed by a set is
 * two.
 */
#include "tarnel/array/stats/stats_set.hpp"

#include <fmt/format.h>

#include "tarnel/array/aggregate_fn/fns/sum.hpp"
#include "tarnel/array/aggregate_fn/fns/uncompressed_size.hpp"
#include "tarnel/array/stats/trace_warn.hpp"

namespace tarnel {

// Indexed by the numeric value of Stat, so the names must stay in enumerator order;
// stats_from_bitset relies on the same numbers.
std::string_view stat_name(Stat stat) {
  static constexpr std::string_view kNames[] = {"is_constant", "is_sorted",  "is_strict_sorted",
                                                "max",         "min",        "sum",
                                                "null_count",  "uncompressed_size_in_bytes", "nan_count"};
  return kNames[static_cast<uint8_t>(stat)];
}

std::string_view stat_debug_name(Stat stat) {
  static constexpr std::string_view kNames[] = {"IsConstant", "IsSorted",  "IsStrictSorted",
                                                "Max",        "Min",       "Sum",
                                                "NullCount",  "UncompressedSizeInBytes", "NaNCount"};
  return kNames[static_cast<uint8_t>(stat)];
}

// Gives the dtype a statistic has for a column of the given dtype, or nothing where the column
// cannot have it, such as a NaN count of integers. Min and Max keep the column's own dtype,
// nullability included.
std::optional<DType> stat_dtype(Stat stat, const DType& dtype) {
  const DType count = DType::primitive(PType::U64, Nullability::NonNullable);
  switch (stat) {
    case Stat::IsConstant:
    case Stat::IsSorted:
    case Stat::IsStrictSorted:
      return DType::boolean(Nullability::NonNullable);
    case Stat::Max:
    case Stat::Min:
      if (dtype.kind() == DTypeKind::Null) return std::nullopt;
      return dtype;
    case Stat::Sum:
      return sum_dtype(dtype);
    case Stat::NullCount:
      return count;
    case Stat::UncompressedSizeInBytes:
      if (!UncompressedSizeInBytes::supports_dtype(dtype)) return std::nullopt;
      return count;
    case Stat::NaNCount:
      if (!dtype.is_float()) return std::nullopt;
      return count;
  }
  return std::nullopt;
}

void StatValue::fmt_debug(DebugWriter& w) const {
  switch (precision) {
    case Precision::Exact:
      w.tuple("Exact").field(value).finish();
      return;
    case Precision::Inexact:
      w.tuple("Inexact").field(value).finish();
      return;
    case Precision::Absent:
      w.unit("Absent");
      return;
  }
}

// Replaces in place, which keeps the entry's position and the rule of one entry per statistic.
void StatsSet::set(Stat stat, StatValue value) {
  for (Entry& e : entries_) {
    if (e.stat == stat) {
      e.value = std::move(value);
      return;
    }
  }
  entries_.push_back(Entry{stat, std::move(value)});
}

// Compacts in one pass and keeps the order: clearing Max from [Min, Max, Sum] moves Sum to
// position 1 and pops the last slot.
void StatsSet::clear(Stat stat) {
  size_t kept = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].stat == stat) continue;
    // The test avoids moving an entry onto itself while nothing has been removed yet.
    if (kept != i) entries_[kept] = std::move(entries_[i]);
    ++kept;
  }
  while (entries_.size() > kept) entries_.pop_back();
}

// Also returns entries marked Absent, which get hides. The pointer leads into the entry list, so a
// later set or clear can invalidate it.
const StatValue* StatsSet::get_entry(Stat stat) const {
  for (const Entry& e : entries_) {
    if (e.stat == stat) return &e.value;
  }
  return nullptr;
}

const StatValue* StatsSet::get(Stat stat) const {
  const StatValue* v = get_entry(stat);
  return v == nullptr || v->is_absent() ? nullptr : v;
}

// Values are stored without a dtype; it is derived again from the column's dtype passed in. A
// missing statistic is an empty optional, but a stored value whose statistic is impossible for
// that dtype is an error.
TarnelResult<std::optional<StatValue>> StatsSet::get_scalar(Stat stat, const DType& dtype) const {
  const StatValue* v = get(stat);
  if (v == nullptr) return std::optional<StatValue>();
  std::optional<DType> typed = stat_dtype(stat, dtype);
  if (!typed) return TarnelError::other("Must have valid dtype if value is present");
  TarnelResult<Scalar> scalar = Scalar::try_new(std::move(*typed), v->value.value());
  if (!scalar.ok()) {
    return std::move(scalar).take_error().with_context("failed to construct a scalar statistic");
  }
  return std::optional<StatValue>(StatValue{std::move(scalar).value(), v->precision});
}

// Returns a copy, since a pointer into the set would outlive the read lock.
std::optional<StatValue> StatsSetRef::get(Stat stat) const {
  return array_.record().stats_cell().with_read([&](const StatsSet& set) -> std::optional<StatValue> {
    if (const StatValue* v = set.get(stat)) return *v;
    return std::nullopt;
  });
}

void StatsSetRef::set(Stat stat, StatValue value) const {
  array_.record().stats_cell().with_write([&](StatsSet& set) { set.set(stat, std::move(value)); });
}

void StatsSetRef::clear(Stat stat) const {
  array_.record().stats_cell().with_write([&](StatsSet& set) { set.clear(stat); });
}

void StatsSetRef::replace(StatsSet replacement) const {
  array_.record().stats_cell().with_write([&](StatsSet& set) { set = std::move(replacement); });
}

StatsSet StatsSetRef::to_owned() const { return array_.record().stats_cell().read(); }

// Merges under one write lock: named statistics are overwritten whatever their precision, and the
// rest stay. Compare inherit_from, which protects exact values.
void StatsSetRef::set_iter(const StatsSet& entries) const {
  array_.record().stats_cell().with_write([&](StatsSet& set) {
    for (const auto& e : entries.entries()) set.set(e.stat, e.value);
  });
}

void StatsSetRef::inherit_from(const SharedStatsSet& source) const {
  SharedStatsSet& target = array_.record().stats_cell();
  // Inheriting from itself would change nothing.
  if (&source == &target) return;
  // Copy first: holding the source's lock while waiting for the target's
  // deadlocks against a thread inheriting the other way round.
  const StatsSet copied = source.read();
  target.with_write([&](StatsSet& set) {
    for (const StatsSet::Entry& e : copied.entries()) {
      if (!e.value.is_exact()) {
        // An inexact value must not displace an exact one: an exact Max of 10 survives an incoming
        // inexact 12, while an incoming exact value replaces whatever is held.
        const StatValue* held = set.get_entry(e.stat);
        if (held != nullptr && held->is_exact()) continue;
      }
      set.set(e.stat, e.value);
    }
  });
}

// Bit i, counted from the lowest bit of the first byte, stands for the statistic numbered i. Bytes
// 0x12 0x01 set bits 1, 4 and 8, which gives is_sorted, min and nan_count in ascending order.
std::vector<Stat> stats_from_bitset(std::span<const uint8_t> bytes) {
  std::vector<Stat> out;
  for (size_t i = 0; i / 8 < bytes.size(); ++i) {
    if (((bytes[i / 8] >> (i % 8)) & 1) == 0) continue;
    // A bit no statistic owns is reported and skipped: the zones still read
    // by the statistics that are named.
    if (i >= kStatCount) {
      trace_warn("tarnel_array::stats::stats_set", fmt::format("invalid stat encountered: {}", i));
      continue;
    }
    out.push_back(static_cast<Stat>(i));
  }
  return out;
}

}  // namespace tarnel
