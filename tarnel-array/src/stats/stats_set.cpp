#include "tarnel/array/stats/stats_set.hpp"

#include <algorithm>

namespace tarnel {

std::string_view stat_name(Stat stat) {
  static constexpr std::string_view kNames[] = {"is_constant", "is_sorted",  "is_strict_sorted",
                                                "max",         "min",        "sum",
                                                "null_count",  "uncompressed_size_in_bytes", "nan_count"};
  return kNames[static_cast<uint8_t>(stat)];
}

void StatsSet::set(Stat stat, StatValue value) {
  for (Entry& e : entries_) {
    if (e.stat == stat) {
      e.value = std::move(value);
      return;
    }
  }
  entries_.push_back(Entry{stat, std::move(value)});
}

void StatsSet::clear(Stat stat) {
  std::erase_if(entries_, [&](const Entry& e) { return e.stat == stat; });
}

const StatValue* StatsSet::get(Stat stat) const {
  for (const Entry& e : entries_) {
    if (e.stat == stat) return &e.value;
  }
  return nullptr;
}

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

StatsSet StatsSetRef::to_owned() const { return array_.record().stats_cell().read(); }

void StatsSetRef::set_iter(const StatsSet& entries) const {
  array_.record().stats_cell().with_write([&](StatsSet& set) {
    for (const auto& e : entries.entries()) set.set(e.stat, e.value);
  });
}

}  // namespace tarnel
