// Primitive take: the portable and AVX2 gathers over value and index widths,
// with indices in random order over values that fit in cache and that do not.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/primitive/take.hpp"
#include "tarnel/buffer/bit_cpu.hpp"

namespace tarnel {
namespace {

constexpr uint64_t kIndices = 1 << 16;

template <class V, class I>
void take_bench(benchmark::State& state, const PrimitiveTakeKernel& kernel) {
  const uint64_t nvalues = static_cast<uint64_t>(state.range(0));
  std::vector<V> values(nvalues);
  for (uint64_t i = 0; i < nvalues; ++i) values[i] = static_cast<V>(i);
  std::mt19937_64 rng(42);
  std::vector<I> idx(kIndices);
  for (I& i : idx) i = static_cast<I>(rng() % nvalues);
  const PrimitiveArray v = PrimitiveArray::from_values(std::span<const V>(values), Validity::non_nullable());
  const PrimitiveArray x = PrimitiveArray::from_values(std::span<const I>(idx), Validity::non_nullable());
  for (auto _ : state) benchmark::DoNotOptimize(kernel.take(v, x, Validity::non_nullable()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kIndices));
}

template <class V, class I>
void portable(benchmark::State& state) {
  take_bench<V, I>(state, portable_take_kernel());
}

template <class V, class I>
void avx2(benchmark::State& state) {
  if (!detected_cpu_features().avx2) {
    state.SkipWithError("no AVX2");
    return;
  }
  take_bench<V, I>(state, avx2_take_kernel());
}

#define TAKE_BENCH(V, I)                                                   \
  BENCHMARK_TEMPLATE(portable, V, I)->Arg(250)->Arg(1 << 14)->Arg(1 << 22); \
  BENCHMARK_TEMPLATE(avx2, V, I)->Arg(250)->Arg(1 << 14)->Arg(1 << 22)

TAKE_BENCH(uint32_t, uint8_t);
TAKE_BENCH(uint32_t, uint32_t);
TAKE_BENCH(uint32_t, uint64_t);
TAKE_BENCH(uint64_t, uint16_t);
TAKE_BENCH(uint64_t, uint32_t);
TAKE_BENCH(double, uint64_t);
TAKE_BENCH(uint16_t, uint32_t);

}  // namespace
}  // namespace tarnel
