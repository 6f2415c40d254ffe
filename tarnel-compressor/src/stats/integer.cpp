#include <limits>
#include <type_traits>

#include "distinct_counter.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/compressor/stats.hpp"
#include "tarnel/error/stop.hpp"
#include "valid_rows.hpp"

namespace tarnel::compressor {
namespace {

using stats_detail::to_u32;

template <class T>
TarnelResult<IntegerStats> generate_typed(const PrimitiveArray& array, bool count_distinct_values, ExecutionCtx& ctx) {
  using Key = std::make_unsigned_t<T>;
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
  stats_detail::DistinctCounter<Key> counter(count_distinct_values ? len / 2 : 0);
  const uint64_t limit = distinct_count_limit(len);
  bool counting = count_distinct_values;
  uint64_t valid = 0;
  uint64_t runs = 0;
  T prev{};
  T min = std::numeric_limits<T>::max();
  T max = std::numeric_limits<T>::min();
  stats_detail::for_each_valid_row(mask, len, [&](uint64_t row) {
    const T v = values[row];
    if (counting) {
      counter.add(static_cast<Key>(v));
      counting = counter.size() <= limit;
    }
    if (valid == 0 || v != prev) {
      runs += 1;
      prev = v;
    }
    valid += 1;
    min = v < min ? v : min;
    max = v > max ? v : max;
  });
  typed.min = min;
  typed.max = max;

  if (count_distinct_values && !counting) {
    IntegerDistinctSummary<T> summary;
    TN_ASSIGN_OR_RETURN(summary.distinct_count, to_u32(counter.size()));
    summary.abandoned = true;
    typed.distinct = std::move(summary);
  } else if (count_distinct_values) {
    IntegerDistinctSummary<T> summary;
    auto counts = counter.sorted();
    // Ascending by value in T's own order (the counter sorts bit patterns).
    std::sort(counts.begin(), counts.end(),
              [](const auto& a, const auto& b) { return static_cast<T>(a.first) < static_cast<T>(b.first); });
    TN_ASSIGN_OR_RETURN(summary.distinct_count, to_u32(counts.size()));
    summary.distinct_values.reserve(counts.size());
    for (const auto& [key, count] : counts) {
      TN_ASSIGN_OR_RETURN(uint32_t count32, to_u32(count));
      const T value = static_cast<T>(key);
      // The most frequent value; the smallest one among equals.
      if (count32 > summary.top_count) {
        summary.top_count = count32;
        summary.top_value = value;
      }
      summary.distinct_values.emplace_back(value, count32);
    }
    typed.distinct = std::move(summary);
  }
  TN_ASSIGN_OR_RETURN(stats.null_count, to_u32(len - valid));
  TN_ASSIGN_OR_RETURN(stats.value_count, to_u32(valid));
  stats.average_run_length = static_cast<uint32_t>(valid / runs);
  stats.typed = std::move(typed);
  return stats;
}

template <class F>
decltype(auto) visit_typed(const TypedIntegerStats& typed, F&& f) {
  return std::visit(std::forward<F>(f), typed);
}

}  // namespace

TarnelResult<IntegerStats> IntegerStats::generate_opts(const PrimitiveArray& array, bool count_distinct_values,
                                                       ExecutionCtx& ctx) {
  switch (array.ptype()) {
    case PType::U8: return generate_typed<uint8_t>(array, count_distinct_values, ctx);
    case PType::U16: return generate_typed<uint16_t>(array, count_distinct_values, ctx);
    case PType::U32: return generate_typed<uint32_t>(array, count_distinct_values, ctx);
    case PType::U64: return generate_typed<uint64_t>(array, count_distinct_values, ctx);
    case PType::I8: return generate_typed<int8_t>(array, count_distinct_values, ctx);
    case PType::I16: return generate_typed<int16_t>(array, count_distinct_values, ctx);
    case PType::I32: return generate_typed<int32_t>(array, count_distinct_values, ctx);
    case PType::I64: return generate_typed<int64_t>(array, count_distinct_values, ctx);
    default:
      tarnel_stop(std::string("Unsupported ptype ") + std::string(ptype_name(array.ptype())));
  }
}

uint64_t IntegerStats::max_minus_min() const {
  return visit_typed(typed, []<class T>(const IntegerValueStats<T>& s) -> uint64_t {
    if constexpr (std::is_unsigned_v<T>) {
      return static_cast<uint64_t>(static_cast<T>(s.max - s.min));
    } else {
      return static_cast<uint64_t>(static_cast<__int128>(s.max) - static_cast<__int128>(s.min));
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
