// Filter and take of boolean arrays. Filter over 16M rows at densities 0.01,
// 0.5 and 0.99, each path in input rows per time ("rows", G/s = rows per ns):
// the dense bit filter on the BMI2 and the portable path, the whole filter
// with a fresh mask (the path it picks), and the sparse paths that reuse the
// positions or runs a mask already holds. Take on arrays below and above the
// size where bits stop being spread to bytes.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "per_row.hpp"

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/bool/bool_filter.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/session/array_library_session.hpp>
#include <tarnel/buffer/bit_buffer_mut.hpp>
#include <tarnel/mask/mask.hpp>

namespace {

using namespace tarnel;

constexpr uint64_t kRows = uint64_t{1} << 24;

BitBuffer random_bits(uint64_t len, double density, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::bernoulli_distribution coin(density);
  BitBufferMut out = BitBufferMut::with_capacity(len);
  for (uint64_t i = 0; i < len; ++i) out.append(coin(rng));
  return std::move(out).freeze();
}

// Density in per mille.
double density(const benchmark::State& state) { return static_cast<double>(state.range(0)) / 1000.0; }

const BitBuffer& filtered_bits() {
  static const BitBuffer bits = random_bits(kRows, 0.5, 1);
  return bits;
}

// range(1): 1 for the BMI2 instruction (when the processor has it), 0 for the portable table.
void BM_FilterBitsDense(benchmark::State& state) {
  const BitBuffer mask = random_bits(kRows, density(state), 2);
  CpuFeatures cpu = cpu_features();
  cpu.bmi2 = state.range(1) != 0 && cpu.bmi2;
  if (state.range(1) != 0 && !cpu.bmi2) return state.SkipWithError("no BMI2");
  const BitBuffer& values = filtered_bits();
  const uint64_t n = mask.true_count();
  for (auto _ : state) benchmark::DoNotOptimize(filter_bits_dense_with(cpu, values, mask, n));
  bench::report_rows_per_second(state, kRows);
}
BENCHMARK(BM_FilterBitsDense)->ArgsProduct({{10, 500, 990}, {0, 1}})->Unit(benchmark::kMicrosecond);

// The whole filter as a scan calls it: a fresh mask, nothing derived from it yet.
void BM_BoolFilter(benchmark::State& state) {
  const BoolArray array = BoolArray::from_bit_buffer(filtered_bits());
  const BitBuffer selection = random_bits(kRows, density(state), 4);
  for (auto _ : state) {
    const Mask mask = Mask::from_buffer(selection);
    benchmark::DoNotOptimize(array.filter(mask));
  }
  bench::report_rows_per_second(state, kRows);
}
BENCHMARK(BM_BoolFilter)->Arg(10)->Arg(500)->Arg(990)->Unit(benchmark::kMicrosecond);

// The sparse paths with what the mask already holds (as when a scan filters
// several columns with one mask): range(1) 0 for positions, 1 for runs.
void BM_BoolFilterSparseKept(benchmark::State& state) {
  const BoolArray array = BoolArray::from_bit_buffer(filtered_bits());
  const Mask mask = Mask::from_buffer(random_bits(kRows, density(state), 4));
  if (state.range(1) == 0) {
    (void)mask.values()->indices();
  } else {
    (void)mask.values()->slices();
  }
  for (auto _ : state) benchmark::DoNotOptimize(array.filter(mask));
  bench::report_rows_per_second(state, kRows);
}
// Sparse paths apply below 5% kept rows only.
BENCHMARK(BM_BoolFilterSparseKept)->Args({10, 0})->Args({10, 1})->Unit(benchmark::kMicrosecond);

void BM_BoolTake(benchmark::State& state) {
  const uint64_t len = static_cast<uint64_t>(state.range(0));
  const BoolArray array = BoolArray::from_bit_buffer(random_bits(len, 0.5, 5));
  std::mt19937_64 rng(6);
  std::uniform_int_distribution<uint32_t> pick(0, static_cast<uint32_t>(len - 1));
  std::vector<uint32_t> positions(1 << 16);
  for (auto& p : positions) p = pick(rng);
  const ArrayRef indices = PrimitiveArray::from_values<uint32_t>(positions, Validity::non_nullable()).into_array();
  ExecutionCtx ctx(array_library_session());
  for (auto _ : state) benchmark::DoNotOptimize(array.take(indices, ctx));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * positions.size()));
}
BENCHMARK(BM_BoolTake)->Arg(4096)->Arg(4097)->Arg(1 << 20);

}  // namespace
