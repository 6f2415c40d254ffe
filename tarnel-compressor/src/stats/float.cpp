#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/compressor/stats.hpp"
#include "tarnel/error/stop.hpp"
#include "valid_rows.hpp"

namespace tarnel::compressor {
namespace {

using stats_detail::to_u32;

// The distinct keys, ascending. A hash table of a float column's values
// (prices, measurements: tens of thousands distinct in a block) missed the
// cache on nearly every value, a fourteenth of a conversion's processor time;
// sorting by digits streams through the keys a few times instead. Past the
// limit the outcome is the same as the table's, which gave up there.
template <class Bits>
std::vector<Bits> sorted_distinct(std::vector<Bits> keys) {
  constexpr unsigned kDigitBits = 11;
  constexpr unsigned kDigits = (sizeof(Bits) * 8 + kDigitBits - 1) / kDigitBits;
  constexpr uint64_t kBuckets = uint64_t{1} << kDigitBits;
  const auto digit = [](Bits key, unsigned d) {
    return (static_cast<uint64_t>(key) >> (d * kDigitBits)) & (kBuckets - 1);
  };
  if (keys.size() < 256 || keys.size() > UINT32_MAX) {
    std::sort(keys.begin(), keys.end());
  } else {
    std::vector<std::array<uint32_t, kBuckets>> counts(kDigits);
    for (auto& digit_counts : counts) digit_counts.fill(0);
    for (const Bits key : keys) {
      for (unsigned d = 0; d < kDigits; ++d) ++counts[d][digit(key, d)];
    }
    std::vector<Bits> scratch(keys.size());
    for (unsigned d = 0; d < kDigits; ++d) {
      std::array<uint32_t, kBuckets>& starts = counts[d];
      // A digit every key shares moves nothing (floats of one range share their exponent).
      if (std::find(starts.begin(), starts.end(), keys.size()) != starts.end()) continue;
      uint32_t at = 0;
      for (uint32_t& start : starts) at += std::exchange(start, at);
      for (const Bits key : keys) scratch[starts[digit(key, d)]++] = key;
      keys.swap(scratch);
    }
  }
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

template <class T, class Bits>
TarnelResult<FloatStats> generate_typed(const PrimitiveArray& array, DistinctCounting distinct_counting,
                                        ExecutionCtx& ctx) {
  const uint64_t len = array.len();
  FloatStats stats;
  stats.ptype = array.ptype();
  if (len == 0) return stats;
  TN_ASSIGN_OR_RETURN(bool all_invalid, array.array().all_invalid(ctx));
  if (all_invalid) {
    TN_ASSIGN_OR_RETURN(stats.null_count, to_u32(len));
    stats.distinct_values = FloatDistinctValues{};
    return stats;
  }
  TN_ASSIGN_OR_RETURN(Mask mask, stats_detail::validity_mask(array.array(), ctx));
  const Buffer<T> buffer = array.typed_buffer<T>();
  const std::span<const T> values = buffer.as_slice();
  const bool count_distinct_values = distinct_counting != DistinctCounting::None;
  const uint64_t limit = distinct_count_limit(len, distinct_counting);
  uint64_t valid = 0;
  uint64_t runs = 1;
  // The longest run of rising values: as many distinct bit patterns at least
  // (+0 and -0 never rise over each other, a NaN breaks the run).
  uint64_t longest_rise = 0;
  uint64_t rise = 0;
  T prev = values[mask.first().value_or(0)];
  T last{};
  stats_detail::for_each_valid_row(mask, len, [&](uint64_t row) {
    const T v = values[row];
    // Runs compare as numbers: +0 equals -0, a NaN equals nothing.
    if (!(v == prev)) {
      runs += 1;
      prev = v;
    }
    rise = rise != 0 && v > last ? rise + 1 : 1;
    longest_rise = std::max(longest_rise, rise);
    last = v;
    valid += 1;
  });
  // Mostly rising values (a sorted column) need no sorting to show that more
  // than the limit are distinct.
  std::optional<std::vector<Bits>> distinct_bits;
  if (count_distinct_values && longest_rise <= limit) {
    std::vector<Bits> keys;
    keys.reserve(valid);
    stats_detail::for_each_valid_row(mask, len, [&](uint64_t row) {
      Bits bits;
      std::memcpy(&bits, &values[row], sizeof(Bits));
      keys.push_back(bits);
    });
    distinct_bits = sorted_distinct(std::move(keys));
  }
  const bool counting = distinct_bits && distinct_bits->size() <= limit;
  TN_ASSIGN_OR_RETURN(stats.null_count, to_u32(len - valid));
  TN_ASSIGN_OR_RETURN(stats.value_count, to_u32(valid));
  if (count_distinct_values && !counting) {
    FloatDistinctValues distinct;
    // Counting stops at the first value past the limit.
    TN_ASSIGN_OR_RETURN(distinct.distinct_count, to_u32(limit + 1));
    distinct.abandoned = true;
    stats.distinct_values = std::move(distinct);
  } else if (count_distinct_values) {
    FloatDistinctValues distinct;
    TN_ASSIGN_OR_RETURN(distinct.distinct_count, to_u32(distinct_bits->size()));
    distinct.bit_patterns.assign(distinct_bits->begin(), distinct_bits->end());
    stats.distinct_values = std::move(distinct);
  }
  stats.average_run_length = static_cast<uint32_t>(valid / runs);
  return stats;
}

}  // namespace

TarnelResult<FloatStats> FloatStats::generate_opts(const PrimitiveArray& array, DistinctCounting counting,
                                                   ExecutionCtx& ctx) {
  switch (array.ptype()) {
    case PType::F16: return generate_typed<f16, uint16_t>(array, counting, ctx);
    case PType::F32: return generate_typed<float, uint32_t>(array, counting, ctx);
    case PType::F64: return generate_typed<double, uint64_t>(array, counting, ctx);
    default:
      tarnel_stop(std::string("cannot generate FloatStats from ptype ") + std::string(ptype_name(array.ptype())));
  }
}

}  // namespace tarnel::compressor
