#pragma once
// The compressor's statistics of one canonical array, computed once per kind
// and shared by the constant check and every scheme through `ArrayAndStats`.
// Counts are 32-bit: a count that does not fit is a "Try from int error".
// Distinct values are kept in ascending order (integers by value, floats by
// bit pattern), so whatever is built from them does not depend on hashing.
// Counting may stop once more than half the rows (and more than two values)
// are distinct: no estimate has a use for the values then (a dictionary would
// be skipped, no value can dominate), and the count is only a lower bound.
// Statistics a scheme compresses from without having estimated on them (a
// sample) count every value instead: a sample of a column with few distinct
// values can itself be mostly distinct.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/dtype/ptype.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar/pvalue.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel {
class PrimitiveArray;
class VarBinViewArray;
class BoolArray;
}  // namespace tarnel

namespace tarnel::compressor {

// Past this many distinct values among `rows` rows, counting may stop.
constexpr uint64_t distinct_count_limit(uint64_t rows) { return rows / 2 > 2 ? rows / 2 : 2; }

// How far the statistics count distinct values.
enum class DistinctCounting : uint8_t {
  None,
  // Until more than `distinct_count_limit` are distinct.
  UpToLimit,
  // Every one, however many.
  All,
};

// The number of distinct values past which counting stops under `counting`.
constexpr uint64_t distinct_count_limit(uint64_t rows, DistinctCounting counting) {
  return counting == DistinctCounting::All ? UINT64_MAX : distinct_count_limit(rows);
}

struct BoolStats {
  uint32_t null_count = 0;
  uint32_t value_count = 0;
  uint32_t true_count = 0;

  static TarnelResult<BoolStats> generate(const BoolArray& array, ExecutionCtx& ctx);
};

// The distinct valid values of one integer type T with their row counts.
template <class T>
struct IntegerDistinctSummary {
  std::vector<std::pair<T, uint32_t>> distinct_values;  // ascending by value
  uint32_t distinct_count = 0;
  T top_value = 0;       // the most frequent value; the smallest of equally frequent ones
  uint32_t top_count = 0;
  bool abandoned = false;  // counting stopped: distinct_count is a lower bound, no values, no top
};

template <class T>
struct IntegerValueStats {
  T min;  // the largest T when no row is valid
  T max;  // the smallest T when no row is valid
  std::optional<IntegerDistinctSummary<T>> distinct;
};

// One alternative per integer ptype, in ptype order (the index is the ptype code).
using TypedIntegerStats =
    std::variant<IntegerValueStats<uint8_t>, IntegerValueStats<uint16_t>, IntegerValueStats<uint32_t>,
                 IntegerValueStats<uint64_t>, IntegerValueStats<int8_t>, IntegerValueStats<int16_t>,
                 IntegerValueStats<int32_t>, IntegerValueStats<int64_t>>;

struct IntegerStats {
  TypedIntegerStats typed;
  uint32_t null_count = 0;
  uint32_t value_count = 0;
  uint32_t average_run_length = 0;  // value_count / runs; 0 without valid rows

  static TarnelResult<IntegerStats> generate_opts(const PrimitiveArray& array, DistinctCounting counting,
                                                  ExecutionCtx& ctx);

  PType ptype() const { return static_cast<PType>(typed.index()); }
  // max - min, exact whenever min <= max. Otherwise (no valid row) unsigned
  // types wrap in their width and narrower signed ones in 64 bits; for i64
  // the negative difference is an error.
  TarnelResult<uint64_t> max_minus_min() const;
  // Index of the highest set bit of max's bit pattern in its width; none when max is 0.
  std::optional<uint32_t> max_highest_bit() const;
  std::optional<std::pair<PValue, uint32_t>> top_value() const;
  std::optional<uint32_t> distinct_count() const;
  // Whether distinct counting stopped early (too many values to matter).
  bool distinct_abandoned() const;
  // min and max widened exactly.
  __int128 min_wide() const;
  __int128 max_wide() const;
  bool has_distinct() const;
};

// Distinct valid float values by bit pattern (+0 and -0 differ, NaNs differ by payload).
struct FloatDistinctValues {
  std::vector<uint64_t> bit_patterns;  // ascending, widened from the float width
  uint32_t distinct_count = 0;
  bool abandoned = false;  // counting stopped: distinct_count is a lower bound, no patterns
};

struct FloatStats {
  PType ptype = PType::F64;
  std::optional<FloatDistinctValues> distinct_values;
  uint32_t null_count = 0;
  uint32_t value_count = 0;
  uint32_t average_run_length = 0;  // runs compare values as numbers

  static TarnelResult<FloatStats> generate_opts(const PrimitiveArray& array, DistinctCounting counting,
                                                ExecutionCtx& ctx);
};

struct StringStats {
  // Distinct values (by a 64-bit hash of each) among all views, null rows
  // included as empty ones; a lower bound above half the rows when counting
  // stopped there.
  std::optional<uint32_t> estimated_distinct_count;
  uint32_t value_count = 0;
  uint32_t null_count = 0;

  static TarnelResult<StringStats> generate_opts(const VarBinViewArray& array, DistinctCounting counting,
                                                 ExecutionCtx& ctx);
};

// One entry per kind of statistics, generated on first request.
class StatsCache {
 public:
  template <class S, class Generate>
  TarnelResult<std::shared_ptr<const S>> get_or_generate(Generate&& generate);

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::type_index, std::shared_ptr<const void>>> entries_;
};

// A canonical array and its lazily computed statistics.
class ArrayAndStats {
 public:
  // A non-canonical array stops the program. Counting distinct values may
  // stop at the limit.
  ArrayAndStats(ArrayRef array, bool count_distinct_values);
  ArrayAndStats(ArrayRef array, DistinctCounting counting);

  const ArrayRef& array() const { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  bool count_distinct_values() const { return counting_ != DistinctCounting::None; }
  DistinctCounting distinct_counting() const { return counting_; }
  // The array viewed as its canonical type; another type stops the program.
  PrimitiveArray array_as_primitive() const;
  VarBinViewArray array_as_varbinview() const;

  TarnelResult<std::shared_ptr<const BoolStats>> bool_stats(ExecutionCtx& ctx) const;
  TarnelResult<std::shared_ptr<const IntegerStats>> integer_stats(ExecutionCtx& ctx) const;
  TarnelResult<std::shared_ptr<const FloatStats>> float_stats(ExecutionCtx& ctx) const;
  TarnelResult<std::shared_ptr<const StringStats>> string_stats(ExecutionCtx& ctx) const;

  // The statistics of a sample of this array, which know it as their whole.
  ArrayAndStats sample(ArrayRef sample, DistinctCounting counting) const;
  // The statistics of the array this one is a sample of; this one's own
  // when it is no sample. A scheme that fits itself to an array (a trained
  // table) fits the whole once and measures that fit on the sample: the
  // compression of the whole then reuses it.
  const ArrayAndStats& whole() const { return whole_ ? *whole_ : *this; }

  // A value of type T that a scheme derives from the array, made by `make`
  // (returning TarnelResult<T>) on first request and shared by every copy.
  template <class T, class Make>
  TarnelResult<std::shared_ptr<const T>> derived(Make&& make) const {
    return cache_->get_or_generate<T>(std::forward<Make>(make));
  }

 private:
  ArrayRef array_;
  std::shared_ptr<StatsCache> cache_;
  DistinctCounting counting_;
  std::shared_ptr<const ArrayAndStats> whole_;  // set on samples
};

template <class S, class Generate>
TarnelResult<std::shared_ptr<const S>> StatsCache::get_or_generate(Generate&& generate) {
  std::lock_guard lock(mutex_);
  const std::type_index key(typeid(S));
  for (const auto& [type, entry] : entries_) {
    if (type == key) return std::static_pointer_cast<const S>(entry);
  }
  TN_ASSIGN_OR_RETURN(S stats, generate());
  auto shared = std::make_shared<const S>(std::move(stats));
  entries_.emplace_back(key, shared);
  return std::shared_ptr<const S>(std::move(shared));
}

}  // namespace tarnel::compressor
