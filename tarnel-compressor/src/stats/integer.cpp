#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <vector>
#include <type_traits>

#include "distinct_counter.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/compressor/stats.hpp"
#include "tarnel/error/stop.hpp"
#include "valid_rows.hpp"

namespace tarnel::compressor {
namespace {

using stats_detail::to_u32;

// The range of the valid values (from the array's statistics), with their
// runs and order from one pass that the compiler vectorises when every row
// is valid.
template <class T>
struct ValuePass {
  T min = std::numeric_limits<T>::max();
  T max = std::numeric_limits<T>::min();
  uint64_t valid = 0;
  uint64_t runs = 0;
  bool strictly_ascending = true;  // each valid value above the one before
};

template <class T>
ValuePass<T> value_pass(std::span<const T> values, const Mask& mask) {
  ValuePass<T> pass;
  if (mask.all_true()) {
    if (values.empty()) return pass;
    uint64_t changes = 0;
    uint64_t rises = 0;
    for (size_t i = 1; i < values.size(); ++i) {
      const T v = values[i];
      changes += v != values[i - 1] ? 1 : 0;
      rises += v > values[i - 1] ? 1 : 0;
    }
    pass.valid = values.size();
    pass.runs = changes + 1;
    pass.strictly_ascending = rises == values.size() - 1;
    return pass;
  }
  T prev{};
  stats_detail::for_each_valid_row(mask, values.size(), [&](uint64_t row) {
    const T v = values[row];
    if (pass.valid == 0 || v != prev) pass.runs += 1;
    if (pass.valid != 0 && !(v > prev)) pass.strictly_ascending = false;
    prev = v;
    pass.valid += 1;
  });
  return pass;
}

// Value ranges up to this many values, and no wider than twice the rows, are
// counted in a plain array: a hash table of the values would take as much.
constexpr uint64_t kDirectCountRange = uint64_t{1} << 22;

// The longest run of valid values each above the one before: so many values
// at least are distinct.
template <class T>
uint64_t longest_rise(std::span<const T> values, const Mask& mask) {
  uint64_t longest = 0;
  uint64_t run = 0;
  T prev{};
  stats_detail::for_each_valid_row(mask, values.size(), [&](uint64_t row) {
    const T v = values[row];
    run = run != 0 && v > prev ? run + 1 : 1;
    longest = std::max(longest, run);
    prev = v;
  });
  return longest;
}

// A value range this many times the rows or narrower is counted in a bit set
// of the range, no larger than the values themselves (for 8-byte values).
constexpr uint64_t kSeenBitsPerRow = 64;

// The number of distinct valid values, counted as bits of the range above `base`.
template <class T>
uint64_t distinct_by_bits(std::span<const T> values, const Mask& mask, std::make_unsigned_t<T> base, uint64_t range) {
  using Key = std::make_unsigned_t<T>;
  std::vector<uint64_t> seen(range / 64 + 1, 0);
  uint64_t distinct = 0;
  stats_detail::for_each_valid_row(mask, values.size(), [&](uint64_t row) {
    const uint64_t k = static_cast<Key>(static_cast<Key>(values[row]) - base);
    uint64_t& word = seen[k >> 6];
    const uint64_t bit = uint64_t{1} << (k & 63);
    distinct += (word & bit) == 0 ? 1 : 0;
    word |= bit;
  });
  return distinct;
}

// The distinct valid values with their counts, ascending, or none when there
// are more than `limit` of them (counting then stops).
template <class T>
std::optional<std::vector<std::pair<T, uint64_t>>> count_distinct(std::span<const T> values, const Mask& mask,
                                                                  const ValuePass<T>& pass, uint64_t limit) {
  using Key = std::make_unsigned_t<T>;
  std::vector<std::pair<T, uint64_t>> out;
  if (pass.strictly_ascending) {
    // Every value is its own: no counting needed.
    if (pass.valid > limit) return std::nullopt;
    out.reserve(pass.valid);
    stats_detail::for_each_valid_row(mask, values.size(), [&](uint64_t row) { out.emplace_back(values[row], 1); });
    return out;
  }
  const uint64_t range = static_cast<Key>(static_cast<Key>(pass.max) - static_cast<Key>(pass.min));
  if (range < kDirectCountRange && range <= 2 * values.size() && values.size() <= UINT32_MAX) {
    std::vector<uint32_t> counts(range + 1, 0);
    const auto base = static_cast<Key>(pass.min);
    stats_detail::for_each_valid_row(mask, values.size(),
                                     [&](uint64_t row) { ++counts[static_cast<Key>(static_cast<Key>(values[row]) - base)]; });
    uint64_t distinct = 0;
    for (const uint32_t c : counts) distinct += c != 0 ? 1 : 0;
    if (distinct > limit) return std::nullopt;
    out.reserve(distinct);
    for (uint64_t k = 0; k <= range; ++k) {
      if (counts[k] != 0) out.emplace_back(static_cast<T>(static_cast<Key>(base + k)), counts[k]);
    }
    return out;
  }
  // Counting in a hash table costs a cache miss a value: mostly distinct
  // values are recognised by cheaper passes first, which give the same answer.
  if (longest_rise(values, mask) > limit) return std::nullopt;
  if (range / kSeenBitsPerRow < values.size() && distinct_by_bits(values, mask, static_cast<Key>(pass.min), range) > limit) {
    return std::nullopt;
  }
  stats_detail::DistinctCounter<Key> counter(values.size() / 2);
  bool counting = true;
  stats_detail::for_each_valid_row(mask, values.size(), [&](uint64_t row) {
    if (!counting) return;
    counter.add(static_cast<Key>(values[row]));
    counting = counter.size() <= limit;
  });
  if (!counting) return std::nullopt;
  for (const auto& [key, count] : counter.sorted()) out.emplace_back(static_cast<T>(key), count);
  // Ascending by value in T's own order: the counter sorts bit patterns,
  // which puts the negative values last, in their order.
  if constexpr (std::is_signed_v<T>) {
    const auto negatives = std::partition_point(out.begin(), out.end(), [](const auto& e) { return e.first >= 0; });
    std::rotate(out.begin(), negatives, out.end());
  }
  return out;
}

template <class T>
TarnelResult<IntegerStats> generate_typed(const PrimitiveArray& array, DistinctCounting counting, ExecutionCtx& ctx) {
  const uint64_t len = array.len();
  IntegerValueStats<T> typed{std::numeric_limits<T>::max(), std::numeric_limits<T>::min(), std::nullopt};
  IntegerStats stats{typed, 0, 0, 0};
  if (len == 0) return stats;

  TN_ASSIGN_OR_RETURN(bool all_invalid, array.array().all_invalid(ctx));
  if (all_invalid) {
    TN_ASSIGN_OR_RETURN(stats.null_count, to_u32(len));
    typed.distinct = IntegerDistinctSummary<T>{};
    stats.typed = std::move(typed);
    return stats;
  }

  TN_ASSIGN_OR_RETURN(Mask mask, stats_detail::validity_mask(array.array(), ctx));
  const std::span<const T> values = array.as_slice<T>();
  ValuePass<T> pass = value_pass(values, mask);
  // Through the array's statistics, which keep them for every later reader
  // (zone maps, the file's own); some rows are valid, so both exist.
  const StatsSetRef array_stats = array.array().statistics();
  // Finding the range counts the nulls on the way; that count stays out of
  // the statistics the file keeps, which hold what they held before.
  const bool had_null_count = array_stats.get(Stat::NullCount).has_value();
  pass.min = tarnel_expect(array_stats.compute_as<T>(Stat::Min, ctx), "min should be computed");
  pass.max = tarnel_expect(array_stats.compute_as<T>(Stat::Max, ctx), "max should be computed");
  if (!had_null_count) array_stats.clear(Stat::NullCount);
  typed.min = pass.min;
  typed.max = pass.max;

  if (counting != DistinctCounting::None) {
    const uint64_t limit = distinct_count_limit(len, counting);
    IntegerDistinctSummary<T> summary;
    if (auto counts = count_distinct(values, mask, pass, limit)) {
      TN_ASSIGN_OR_RETURN(summary.distinct_count, to_u32(counts->size()));
      summary.distinct_values.reserve(counts->size());
      for (const auto& [value, count] : *counts) {
        TN_ASSIGN_OR_RETURN(uint32_t count32, to_u32(count));
        // The most frequent value; the smallest one among equals.
        if (count32 > summary.top_count) {
          summary.top_count = count32;
          summary.top_value = value;
        }
        summary.distinct_values.emplace_back(value, count32);
      }
    } else {
      // Counting stops at the first value past the limit.
      TN_ASSIGN_OR_RETURN(summary.distinct_count, to_u32(limit + 1));
      summary.abandoned = true;
    }
    typed.distinct = std::move(summary);
  }
  TN_ASSIGN_OR_RETURN(stats.null_count, to_u32(len - pass.valid));
  TN_ASSIGN_OR_RETURN(stats.value_count, to_u32(pass.valid));
  stats.average_run_length = pass.runs == 0 ? 0 : static_cast<uint32_t>(pass.valid / pass.runs);
  stats.typed = std::move(typed);
  return stats;
}

template <class F>
decltype(auto) visit_typed(const TypedIntegerStats& typed, F&& f) {
  return std::visit(std::forward<F>(f), typed);
}

}  // namespace

TarnelResult<IntegerStats> IntegerStats::generate_opts(const PrimitiveArray& array, DistinctCounting counting,
                                                       ExecutionCtx& ctx) {
  switch (array.ptype()) {
    case PType::U8: return generate_typed<uint8_t>(array, counting, ctx);
    case PType::U16: return generate_typed<uint16_t>(array, counting, ctx);
    case PType::U32: return generate_typed<uint32_t>(array, counting, ctx);
    case PType::U64: return generate_typed<uint64_t>(array, counting, ctx);
    case PType::I8: return generate_typed<int8_t>(array, counting, ctx);
    case PType::I16: return generate_typed<int16_t>(array, counting, ctx);
    case PType::I32: return generate_typed<int32_t>(array, counting, ctx);
    case PType::I64: return generate_typed<int64_t>(array, counting, ctx);
    default:
      tarnel_stop(std::string("Unsupported ptype ") + std::string(ptype_name(array.ptype())));
  }
}

TarnelResult<uint64_t> IntegerStats::max_minus_min() const {
  return visit_typed(typed, []<class T>(const IntegerValueStats<T>& s) -> TarnelResult<uint64_t> {
    if constexpr (std::is_unsigned_v<T>) {
      return static_cast<uint64_t>(static_cast<T>(s.max - s.min));
    } else if constexpr (sizeof(T) < sizeof(int64_t)) {
      return static_cast<uint64_t>(int64_t{s.max} - int64_t{s.min});
    } else {
      // Every difference of two i64 values with min <= max fits in 64 unsigned bits.
      const __int128 difference = static_cast<__int128>(s.max) - static_cast<__int128>(s.min);
      if (difference < 0) {
        return TarnelError::from_try_from_int().with_context("max minus min result bigger than u64");
      }
      return static_cast<uint64_t>(difference);
    }
  });
}

std::optional<uint32_t> IntegerStats::max_highest_bit() const {
  return visit_typed(typed, []<class T>(const IntegerValueStats<T>& s) -> std::optional<uint32_t> {
    using U = std::make_unsigned_t<T>;
    const U bits = static_cast<U>(s.max);
    if (bits == 0) return std::nullopt;
    return static_cast<uint32_t>(std::bit_width(bits) - 1);
  });
}

std::optional<std::pair<PValue, uint32_t>> IntegerStats::top_value() const {
  return visit_typed(typed, []<class T>(const IntegerValueStats<T>& s) -> std::optional<std::pair<PValue, uint32_t>> {
    if (!s.distinct) return std::nullopt;
    return std::pair<PValue, uint32_t>(PValue(s.distinct->top_value), s.distinct->top_count);
  });
}

std::optional<uint32_t> IntegerStats::distinct_count() const {
  return visit_typed(typed, []<class T>(const IntegerValueStats<T>& s) -> std::optional<uint32_t> {
    if (!s.distinct) return std::nullopt;
    return s.distinct->distinct_count;
  });
}

bool IntegerStats::distinct_abandoned() const {
  return visit_typed(typed, []<class T>(const IntegerValueStats<T>& s) { return s.distinct && s.distinct->abandoned; });
}

bool IntegerStats::has_distinct() const { return distinct_count().has_value(); }

__int128 IntegerStats::min_wide() const {
  return visit_typed(typed, []<class T>(const IntegerValueStats<T>& s) -> __int128 { return s.min; });
}

__int128 IntegerStats::max_wide() const {
  return visit_typed(typed, []<class T>(const IntegerValueStats<T>& s) -> __int128 { return s.max; });
}

}  // namespace tarnel::compressor
