// Filter and take of boolean arrays: the dense bit filter on the BMI2 and the
// portable path, the whole filter at sparse and dense selections, and take on
// arrays below and above the size where bits stop being spread to bytes.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/bool/bool_filter.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/session/array_library_session.hpp>
#include <tarnel/buffer/bit_buffer_mut.hpp>
#include <tarnel/mask/mask.hpp>

namespace {

using namespace tarnel;

constexpr uint64_t kRows = uint64_t{1} << 20;

BitBuffer random_bits(uint64_t len, double density, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::bernoulli_distribution coin(density);
  BitBufferMut out = BitBufferMut::with_capacity(len);
  for (uint64_t i = 0; i < len; ++i) out.append(coin(rng));
  return std::move(out).freeze();
}

void BM_FilterBitsDense(benchmark::State& state) {
  const BitBuffer values = random_bits(kRows, 0.5, 1);
  const BitBuffer mask = random_bits(kRows, static_cast<double>(state.range(0)) / 100.0, 2);
  CpuFeatures cpu = cpu_features();
  cpu.bmi2 = state.range(1) != 0 && cpu.bmi2;
  const uint64_t n = mask.true_count();
  for (auto _ : state) benchmark::DoNotOptimize(filter_bits_dense_with(cpu, values, mask, n));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_FilterBitsDense)->ArgsProduct({{10, 50, 90}, {0, 1}});

void BM_BoolFilter(benchmark::State& state) {
  const BoolArray array = BoolArray::from_bit_buffer(random_bits(kRows, 0.5, 3));
  const BitBuffer selection = random_bits(kRows, static_cast<double>(state.range(0)) / 1000.0, 4);
  for (auto _ : state) {
    const Mask mask = Mask::from_buffer(selection);
    benchmark::DoNotOptimize(array.filter(mask));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_BoolFilter)->Arg(10)->Arg(40)->Arg(500);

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
