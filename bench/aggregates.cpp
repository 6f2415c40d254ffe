// Whole-array aggregates over one million values: sum, min/max, constancy
// and sortedness. Each iteration works on a fresh array, so no cached
// statistic answers.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "tarnel/array/aggregate_fn/fns/is_constant.hpp"
#include "tarnel/array/aggregate_fn/fns/is_sorted.hpp"
#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/aggregate_fn/fns/sum.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {
namespace {

constexpr size_t kRows = 1 << 20;

template <NativePType T>
Buffer<T> ramp() {
  std::vector<T> values(kRows);
  for (size_t i = 0; i < kRows; ++i) values[i] = static_cast<T>(i % 1000);
  return Buffer<T>::copy_from(std::span<const T>(values));
}

template <NativePType T, class F>
void run(benchmark::State& state, F&& aggregate) {
  const Buffer<T> values = ramp<T>();
  ExecutionCtx ctx(array_library_session());
  for (auto _ : state) {
    // A new array record each time: statistics start empty.
    ArrayRef array = PrimitiveArray::from_buffer(values, Validity::non_nullable()).into_array();
    benchmark::DoNotOptimize(aggregate(array, ctx));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

void BM_SumI32(benchmark::State& state) {
  run<int32_t>(state, [](const ArrayRef& a, ExecutionCtx& ctx) { return sum(a, ctx).ok(); });
}
void BM_SumF64(benchmark::State& state) {
  run<double>(state, [](const ArrayRef& a, ExecutionCtx& ctx) { return sum(a, ctx).ok(); });
}
void BM_MinMaxI64(benchmark::State& state) {
  run<int64_t>(state, [](const ArrayRef& a, ExecutionCtx& ctx) { return min_max(a, ctx, true).ok(); });
}
void BM_MinMaxF64(benchmark::State& state) {
  run<double>(state, [](const ArrayRef& a, ExecutionCtx& ctx) { return min_max(a, ctx, true).ok(); });
}
void BM_IsConstantU8(benchmark::State& state) {
  const Buffer<uint8_t> same = Buffer<uint8_t>::full(7, kRows);
  ExecutionCtx ctx(array_library_session());
  for (auto _ : state) {
    ArrayRef array = PrimitiveArray::from_buffer(same, Validity::non_nullable()).into_array();
    benchmark::DoNotOptimize(is_constant(array, ctx).ok());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
void BM_IsSortedI64(benchmark::State& state) {
  std::vector<int64_t> up(kRows);
  std::iota(up.begin(), up.end(), 0);
  const Buffer<int64_t> values = Buffer<int64_t>::copy_from(std::span<const int64_t>(up));
  ExecutionCtx ctx(array_library_session());
  for (auto _ : state) {
    ArrayRef array = PrimitiveArray::from_buffer(values, Validity::non_nullable()).into_array();
    benchmark::DoNotOptimize(is_sorted(array, ctx).ok());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

BENCHMARK(BM_SumI32);
BENCHMARK(BM_SumF64);
BENCHMARK(BM_MinMaxI64);
BENCHMARK(BM_MinMaxF64);
BENCHMARK(BM_IsConstantU8);
BENCHMARK(BM_IsSortedI64);

}  // namespace
}  // namespace tarnel
