// Whole-array aggregates against the plain loops they replace, the
// statistics a writer asks of one column, and the zone statistics of one
// chunk. Each iteration works on a fresh array record, so no cached
// statistic answers.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "tarnel/array/aggregate_fn/fns/counts.hpp"
#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/aggregate_fn/fns/sum.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/array/stats/stats_set.hpp"

namespace tarnel {
namespace {

// For int64_t this is 128 MiB per pass, so the data has to come from memory again and again.
constexpr size_t kRows = size_t{1} << 24;  // 16M
constexpr size_t kDecimalRows = size_t{1} << 20;
// 64 KiB of int64_t, small enough that per-call costs such as creating accumulators weigh in the
// result.
constexpr size_t kZoneRows = 8192;

// Fills n values in [-1000000, 999999]. The remainder is cast to int64_t before the subtraction
// because unsigned arithmetic would wrap for draws below 1000000. The engine's output is fixed by
// its seed, so two benchmarks that pass the same seed and type work on identical data.
template <class T>
std::vector<T> random_values(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<T> out(n);
  for (T& v : out) v = static_cast<T>(static_cast<int64_t>(rng() % 2000000) - 1000000);
  return out;
}

// Doubles with one NaN in every 1000 values.
std::vector<double> doubles_with_nans(size_t n) {
  std::vector<double> out = random_values<double>(n, 7);
  // Index 0 is among the NaNs, so a scan that takes its first element as the candidate starts from
  // a NaN. For 16777216 values this writes 16778 of them.
  for (size_t i = 0; i < n; i += 1000) out[i] = std::nan("");
  return out;
}

// Called inside the timed loops, so building the record is part of the measured time. The values
// themselves are generated once, before timing.
template <class T>
ArrayRef fresh(const Buffer<T>& values) {
  return PrimitiveArray::from_buffer(values, Validity::non_nullable()).into_array();
}

template <class T>
void set_bytes(benchmark::State& state, size_t rows) {
  // Call this after the loop, when iterations() holds the final count. T must be the element type
  // of the column, since its size sets the reported bandwidth: one pass over kRows int32_t values
  // counts as 64 MiB.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rows * sizeof(T)));
}

// ---- Min and max ----------------------------------------------------------------------------

void BM_MinMaxI64(benchmark::State& state) {
  const Buffer<int64_t> values = Buffer<int64_t>::from_vec(random_values<int64_t>(kRows, 1));
  ExecutionCtx ctx(array_library_session());
  for (auto _ : state) benchmark::DoNotOptimize(min_max(fresh(values), ctx, true).ok());
  set_bytes<int64_t>(state, kRows);
}

void BM_MinMaxI64Std(benchmark::State& state) {
  // Seed 1 again, so both int64_t benchmarks search the same values.
  const std::vector<int64_t> values = random_values<int64_t>(kRows, 1);
  // Finds both ends in a single pass.
  for (auto _ : state) benchmark::DoNotOptimize(std::minmax_element(values.begin(), values.end()));
  set_bytes<int64_t>(state, kRows);
}

void BM_MinMaxF64WithNaNs(benchmark::State& state) {
  const Buffer<double> values = Buffer<double>::from_vec(doubles_with_nans(kRows));
  ExecutionCtx ctx(array_library_session());
  for (auto _ : state) benchmark::DoNotOptimize(min_max(fresh(values), ctx, true).ok());
  set_bytes<double>(state, kRows);
}

// The plain loop must skip NaN as well to answer the same question.
void BM_MinMaxF64WithNaNsStd(benchmark::State& state) {
  const std::vector<double> values = doubles_with_nans(kRows);
  // Orders NaN after every number, so the minimum is a NaN only if all values are. With a bare a <
  // b, the NaN at index 0 would stay the candidate to the end, because every comparison with it is
  // false.
  const auto less = [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; };
  for (auto _ : state) {
    auto lo = std::min_element(values.begin(), values.end(), less);
    // The maximum needs the opposite order, NaN before every number. Under the comparator used for
    // the minimum, NaN would rank highest and be returned here.
    auto hi = std::max_element(values.begin(), values.end(),
                               [](double a, double b) { return std::isnan(a) ? !std::isnan(b) : a < b; });
    benchmark::DoNotOptimize(lo);
    benchmark::DoNotOptimize(hi);
  }
  set_bytes<double>(state, kRows);
}

// ---- Sums -----------------------------------------------------------------------------------

void BM_SumI32(benchmark::State& state) {
  const Buffer<int32_t> values = Buffer<int32_t>::from_vec(random_values<int32_t>(kRows, 2));
  ExecutionCtx ctx(array_library_session());
  for (auto _ : state) benchmark::DoNotOptimize(sum(fresh(values), ctx).ok());
  set_bytes<int32_t>(state, kRows);
}

void BM_SumI32Naive(benchmark::State& state) {
  const std::vector<int32_t> values = random_values<int32_t>(kRows, 2);
  for (auto _ : state) {
    // Sixteen million values of magnitude up to 1000000 can reach about 1.7e13, beyond int32_t but
    // far inside int64_t, so this loop needs no overflow test.
    int64_t total = 0;
    for (const int32_t v : values) total += v;
    benchmark::DoNotOptimize(total);
  }
  set_bytes<int32_t>(state, kRows);
}

void BM_SumDecimal38(benchmark::State& state) {
  std::vector<__int128> raw(kDecimalRows);
  const std::vector<int64_t> seeds = random_values<int64_t>(kDecimalRows, 3);
  // Widened before multiplying, so the product is computed in 128 bits. Magnitudes reach
  // 1000003000000, which is 13 digits and well within the precision of 38 declared below.
  for (size_t i = 0; i < kDecimalRows; ++i) raw[i] = static_cast<__int128>(seeds[i]) * 1000003;
  const Buffer<__int128> values = Buffer<__int128>::from_vec(std::move(raw));
  const DecimalDType dtype(38, 2);
  ExecutionCtx ctx(array_library_session());
  for (auto _ : state) {
    ArrayRef array = DecimalArray::new_unchecked_i128(values, dtype, Validity::non_nullable());
    benchmark::DoNotOptimize(sum(array, ctx).ok());
  }
  set_bytes<__int128>(state, kDecimalRows);
}

void BM_SumDecimal38Naive(benchmark::State& state) {
  std::vector<__int128> values(kDecimalRows);
  // Same seed and multiplier as BM_SumDecimal38, so both add up the same numbers.
  const std::vector<int64_t> seeds = random_values<int64_t>(kDecimalRows, 3);
  for (size_t i = 0; i < kDecimalRows; ++i) values[i] = static_cast<__int128>(seeds[i]) * 1000003;
  for (auto _ : state) {
    __int128 total = 0;
    bool overflow = false;
    // The builtin stores the wrapped sum and returns whether it overflowed. Or-ing the flag keeps
    // the loop free of an early exit. With this data the total stays below about 1.1e18, so the
    // flag remains false.
    for (const __int128 v : values) overflow |= __builtin_add_overflow(total, v, &total);
    benchmark::DoNotOptimize(total);
    // The flag is consumed as well as the total, otherwise the compiler could drop the overflow
    // test and leave a plain addition.
    benchmark::DoNotOptimize(overflow);
  }
  set_bytes<__int128>(state, kDecimalRows);
}

// ---- What a writer asks of a column ---------------------------------------------------------

void BM_ColumnStatisticsI64(benchmark::State& state) {
  std::vector<int64_t> sorted = random_values<int64_t>(kRows, 4);
  // Showing that a column is sorted takes a look at every neighbouring pair, while unsorted data
  // can be ruled out at the first descent. There are only 2000000 possible values for 16777216
  // rows, so the order contains many equal neighbours.
  std::sort(sorted.begin(), sorted.end());
  const Buffer<int64_t> values = Buffer<int64_t>::from_vec(std::move(sorted));
  const Stat stats[] = {Stat::Min, Stat::Max, Stat::NullCount, Stat::Sum, Stat::IsSorted};
  ExecutionCtx ctx(array_library_session());
  for (auto _ : state) benchmark::DoNotOptimize(fresh(values).statistics().compute_all(stats, ctx).ok());
  set_bytes<int64_t>(state, kRows);
}

// The zoned layout's per-zone aggregates of one numeric chunk.
void BM_ZoneStatisticsI64(benchmark::State& state) {
  const Buffer<int64_t> values = Buffer<int64_t>::from_vec(random_values<int64_t>(kZoneRows, 5));
  const DType dtype = DType::primitive(PType::I64, Nullability::NonNullable);
  // Built once outside the loop. Only the accumulators made from these functions are created anew
  // for each zone.
  const AggregateFnRef fns[] = {
      make_aggregate_fn<MinAggregate>({true}),     make_aggregate_fn<MaxAggregate>({true}),
      make_aggregate_fn<SumAggregate>({true}),     make_aggregate_fn<NullCountAggregate>(),
  };
  ExecutionCtx ctx(array_library_session());
  for (auto _ : state) {
    // One record serves all four functions of an iteration, and the next iteration gets a new one.
    const ArrayRef chunk = fresh(values);
    for (const AggregateFnRef& fn : fns) {
      // An accumulator holds the running state of one function over one zone, so none is reused.
      // It takes the chunk first and is finished after.
      AccumulatorRef acc = *fn.accumulator(dtype);
      benchmark::DoNotOptimize(acc->accumulate(chunk, ctx).ok());
      benchmark::DoNotOptimize(acc->finish().ok());
    }
  }
  // The zone's bytes count once although four functions go over it, so the rate is that of the
  // whole set.
  set_bytes<int64_t>(state, kZoneRows);
}

BENCHMARK(BM_MinMaxI64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinMaxI64Std)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinMaxF64WithNaNs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MinMaxF64WithNaNsStd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumI32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumI32Naive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumDecimal38)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SumDecimal38Naive)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColumnStatisticsI64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoneStatisticsI64)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnel
