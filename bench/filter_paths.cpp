// Filter routes over 16M i32 rows against memcpy of the selected bytes, at
// the densities where the routes trade places; and a take through a filter's
// mask against filtering first and taking from the result.

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include <tarnel/array/arrays/filter/filter_fixed_width.hpp>
#include <tarnel/array/arrays/filter/filter_take.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/session/array_library_session.hpp>
#include <tarnel/buffer/bit_buffer_mut.hpp>

namespace {

using namespace tarnel;

// 2^24 is 16,777,216 rows. The route benchmarks use this length for values and mask alike, and
// TakeSetup reads a prefix of rows(), so it must not drop below kValues.
constexpr size_t kRows = size_t{1} << 24;

// A fixed seed makes the mask repeatable: the route benchmarks pass the same length, density and
// seed 1, so they select the same rows and their times compare. The density is a probability from
// 0 to 1.
Mask random_mask(size_t len, double density, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::bernoulli_distribution coin(density);
  BitBufferMut bits = BitBufferMut::with_capacity(len);
  for (size_t i = 0; i < len; ++i) bits.append(coin(rng));
  return Mask::from_buffer(std::move(bits).freeze());
}

// Built once, on the first call, and shared by reference afterwards. The largest value is
// 16,777,215 * 7 = 117,440,505, so nothing wraps in 32 bits.
const std::vector<uint32_t>& rows() {
  static const std::vector<uint32_t> values = [] {
    std::vector<uint32_t> v(kRows);
    for (size_t i = 0; i < kRows; ++i) v[i] = static_cast<uint32_t>(i * 7);
    return v;
  }();
  return values;
}

// Density in per mille: 10, 100, 500, 900, 990.
double density(const benchmark::State& state) { return static_cast<double>(state.range(0)) / 1000.0; }

// Call it after the timed loop, when iterations() has its final count. Items count input rows, but
// bytes count selected rows: at 500 per mille about 8.4M rows, or 33.5 MB, an iteration.
void report(benchmark::State& state, const Mask& mask) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mask.true_count() * sizeof(uint32_t)));
}

void BM_route_byte_compress(benchmark::State& state) {
  const Mask mask = random_mask(kRows, density(state), 1);
  for (auto _ : state) benchmark::DoNotOptimize(byte_compress_filter<uint32_t>(rows(), *mask.values()));
  report(state, mask);
}

void BM_route_slices(benchmark::State& state) {
  const Mask mask = random_mask(kRows, density(state), 1);
  (void)mask.values()->slices();  // computed once per mask, as for every column a scan filters
  for (auto _ : state) benchmark::DoNotOptimize(filter_slice<uint32_t>(rows(), *mask.values()));
  report(state, mask);
}

void BM_route_chosen(benchmark::State& state) {
  // The copy into a Buffer is made before the loop, which keeps it out of the time.
  const Buffer<uint32_t> values = Buffer<uint32_t>::copy_from(rows());
  const Mask mask = random_mask(kRows, density(state), 1);
  for (auto _ : state) benchmark::DoNotOptimize(filter_primitive_values(values, *mask.values()));
  report(state, mask);
}

// The floor: copying just the selected bytes, contiguous.
void BM_memcpy_selected(benchmark::State& state) {
  // The mask gives just the size here: the bytes come from the front of rows(), not from the
  // selected positions.
  const Mask mask = random_mask(kRows, density(state), 1);
  std::vector<uint32_t> out(mask.true_count());
  for (auto _ : state) {
    std::memcpy(out.data(), rows().data(), out.size() * sizeof(uint32_t));
    benchmark::DoNotOptimize(out.data());
  }
  report(state, mask);
}

// Has no leading arrow because the uses below supply it. The divisor in density() must match these
// numbers.
#define DENSITIES Arg(10)->Arg(100)->Arg(500)->Arg(900)->Arg(990)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_route_byte_compress)->DENSITIES;
BENCHMARK(BM_route_slices)->DENSITIES;
BENCHMARK(BM_route_chosen)->DENSITIES;
BENCHMARK(BM_memcpy_selected)->DENSITIES;

// 100k random rows of the filtered column (1M rows, half kept).
struct TakeSetup {
  static constexpr size_t kValues = size_t{1} << 20;
  Buffer<uint32_t> values = Buffer<uint32_t>::copy_from(std::span<const uint32_t>(rows().data(), kValues));
  Mask mask = random_mask(kValues, 0.5, 5);
  // Must stay declared after mask: members are initialised in declaration order, and this reads
  // mask.true_count(). The picks number the kept rows, so they stay below that count; repeats can
  // occur.
  PrimitiveArray indices = [this] {
    std::mt19937_64 rng(9);
    std::vector<uint32_t> picks(100000);
    for (uint32_t& p : picks) p = static_cast<uint32_t>(rng() % mask.true_count());
    return PrimitiveArray::from_values<uint32_t>(std::span<const uint32_t>(picks), Validity::non_nullable());
  }();
};

void BM_take_through_filter(benchmark::State& state) {
  TakeSetup s;
  ExecutionCtx ctx(array_library_session());
  for (auto _ : state) {
    auto taken = filter_take_fixed_width<uint32_t, uint32_t>(s.values, Validity::non_nullable(), s.mask, s.indices, ctx);
    benchmark::DoNotOptimize(taken);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.indices.len()));
}

// Filters the whole 1M rows again in each iteration, on the same values, mask and indices as
// BM_take_through_filter.
void BM_filter_then_take(benchmark::State& state) {
  TakeSetup s;
  for (auto _ : state) {
    const Buffer<uint32_t> kept = filter_primitive_values(s.values, *s.mask.values());
    std::vector<uint32_t> out(s.indices.len());
    const std::span<const uint32_t> idx = s.indices.as_slice<uint32_t>();
    // If the mask kept rows 2 and 5, kept would hold 14 and 35, and index 1 would give 35.
    for (size_t i = 0; i < out.size(); ++i) out[i] = kept.as_slice()[idx[i]];
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.indices.len()));
}

BENCHMARK(BM_take_through_filter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_filter_then_take)->Unit(benchmark::kMicrosecond);

}  // namespace
