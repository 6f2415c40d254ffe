// Buffer filters of fixed-width values by route and density, and the take
// through a filter's mask by way of finding positions. A mask's positions
// and runs are computed on first use and kept, as for every column that a
// scan filters with the same mask.

#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include <tarnel/array/arrays/filter/filter_fixed_width.hpp>
#include <tarnel/array/arrays/filter/filter_take_fixed_width.hpp>
#include <tarnel/buffer/bit_buffer_mut.hpp>

namespace {

using namespace tarnel;

// 1,048,576 rows, the length of both the values and the mask in the filter and take benchmarks,
// which must agree.
constexpr size_t N = 1 << 20;

// Draws one bit per row, so the number of set bits is near len * density but not exact; code that
// needs the count asks true_count(). The same arguments give the same mask on a later run.
Mask random_mask(size_t len, double density, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::bernoulli_distribution coin(density);
  BitBufferMut bits = BitBufferMut::with_capacity(len);
  for (size_t i = 0; i < len; ++i) bits.append(coin(rng));
  return Mask::from_buffer(std::move(bits).freeze());
}

// Narrow types wrap: as uint8_t, row 37 gives 259 - 256 = 3. For float the largest value,
// 7,340,025, is below 2^24 and so still exact.
template <class T>
std::vector<T> values_of(size_t len) {
  std::vector<T> out(len);
  for (size_t i = 0; i < len; ++i) out[i] = static_cast<T>(i * 7);
  return out;
}

// The argument is in percent: 1 gives 0.01 and 90 gives 0.9.
double density_arg(const benchmark::State& state) { return static_cast<double>(state.range(0)) / 100.0; }

template <class T>
void BM_filter_primitive_values(benchmark::State& state) {
  const Buffer<T> values = Buffer<T>::copy_from(values_of<T>(N));
  // Values and mask are built once, outside the loop, so what the mask keeps after its first use
  // serves the later rounds too.
  const Mask mask = random_mask(N, density_arg(state), 1);
  for (auto _ : state) benchmark::DoNotOptimize(filter_primitive_values(values, *mask.values()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * N));
}

template <class T>
void BM_byte_compress_filter(benchmark::State& state) {
  const std::vector<T> values = values_of<T>(N);
  const Mask mask = random_mask(N, density_arg(state), 2);
  for (auto _ : state) benchmark::DoNotOptimize(byte_compress_filter<T>(values, *mask.values()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * N));
}

template <class T>
void BM_filter_slice(benchmark::State& state) {
  const std::vector<T> values = values_of<T>(N);
  const Mask mask = random_mask(N, density_arg(state), 3);
  for (auto _ : state) benchmark::DoNotOptimize(filter_slice<T>(values, *mask.values()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * N));
}

// In place: every round filters a fresh uniquely held copy (the copy is timed too).
void BM_filter_buffer_in_place_u64(benchmark::State& state) {
  const std::vector<uint64_t> values = values_of<uint64_t>(N);
  const Mask mask = random_mask(N, density_arg(state), 4);
  // The temporary has no other holder, which is what lets the filter reuse its memory. Each round
  // therefore also pays for copying 8 MiB (1,048,576 * 8 bytes).
  for (auto _ : state) benchmark::DoNotOptimize(filter_buffer(Buffer<uint64_t>::copy_from(values), *mask.values()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * N));
}

// The benchmark arguments are cast to this type, so the order matters: 0 is OneRun and 1 is Gaps.
enum class MaskShape { OneRun, Gaps };

template <class T, class I>
void BM_take_fixed_width(benchmark::State& state) {
  const auto shape = static_cast<MaskShape>(state.range(0));
  const size_t n = static_cast<size_t>(state.range(1));
  // The single run goes from row 262,144 to row 786,432, half of the rows, so both shapes keep
  // about the same number and differ in how the kept rows lie.
  const Mask mask = shape == MaskShape::OneRun ? Mask::from_slices(N, {{N / 4, 3 * N / 4}}) : random_mask(N, 0.5, 5);
  const std::vector<T> values = values_of<T>(N);
  std::mt19937_64 rng(6);
  std::vector<I> indices(n);
  // Indices number the kept rows, hence the modulo. With uint16_t the cast then drops the high
  // bits: 70,000 becomes 4,464, still in range, but the picks reach just the first 65,536 kept
  // rows. A narrow signed type could turn negative here.
  for (I& index : indices) index = static_cast<I>(rng() % mask.true_count());
  for (auto _ : state) benchmark::DoNotOptimize(take_fixed_width<T, I>(values, mask, indices));
  // Counts indices taken rather than rows of the mask, so runs with 100 and 65,536 indices compare
  // per index.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

// Passes a mask and 65,536 indices but no values, so the cost of reading and copying values stays
// out of the figure.
void BM_rank_positions(benchmark::State& state) {
  const Mask mask = random_mask(N, 0.5, 7);
  std::mt19937_64 rng(8);
  std::vector<uint32_t> indices(1 << 16);
  for (uint32_t& index : indices) index = static_cast<uint32_t>(rng() % mask.true_count());
  for (auto _ : state) benchmark::DoNotOptimize(rank_positions<uint32_t>(mask, indices));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * indices.size()));
}

// Percentages for density_arg(), so 1 here is the density that 10 stands for in
// bench/filter_paths.cpp.
#define DENSITIES Arg(1)->Arg(10)->Arg(50)->Arg(90)
BENCHMARK(BM_filter_primitive_values<uint8_t>)->DENSITIES;
BENCHMARK(BM_filter_primitive_values<int32_t>)->DENSITIES;
BENCHMARK(BM_filter_primitive_values<uint64_t>)->DENSITIES;
BENCHMARK(BM_filter_primitive_values<double>)->DENSITIES;
BENCHMARK(BM_byte_compress_filter<uint32_t>)->DENSITIES;
BENCHMARK(BM_filter_slice<uint32_t>)->DENSITIES;
BENCHMARK(BM_filter_buffer_in_place_u64)->DENSITIES;
// (mask shape, number of indices): one run; gaps with few indices (bit
// selection per index); gaps with many (the position list).
BENCHMARK(BM_take_fixed_width<uint64_t, uint32_t>)->Args({0, 1 << 16})->Args({1, 100})->Args({1, 1 << 16});
BENCHMARK(BM_take_fixed_width<float, int64_t>)->Args({0, 1 << 16})->Args({1, 1 << 16});
// Pairs the narrowest value type with 16-bit indices, over the mask with gaps.
BENCHMARK(BM_take_fixed_width<uint8_t, uint16_t>)->Args({1, 1 << 16});
BENCHMARK(BM_rank_positions);

}  // namespace
