// Primitive take: the portable and AVX2 gathers over value and index widths,
// with indices in random order over values that fit in cache and that do not;
// and the headline case, 1M random u32 indices into 16M i64, on each path
// next to a plain loop ("time_per_row" per index).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "per_row.hpp"

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/primitive/primitive_take.hpp"
#include "tarnel/buffer/bit_cpu.hpp"

namespace tarnel {
namespace {

// Values are gathered at random positions by a kernel that the caller passes in, so one body times
// both the portable and the AVX2 path. The first group varies value type, index type and number of
// values; the second shares one large input, built on first use and kept until the process ends.
// The AVX2 entry points test the processor before they run their kernel.
constexpr uint64_t kIndices = 1 << 16;

template <class V, class I>
void take_bench(benchmark::State& state, const PrimitiveTakeKernel& kernel) {
  const uint64_t nvalues = static_cast<uint64_t>(state.range(0));
  std::vector<V> values(nvalues);
  // Narrow types wrap, for example position 65536 is stored as 0 in a uint16_t; the values are
  // only payload, so this does not matter.
  for (uint64_t i = 0; i < nvalues; ++i) values[i] = static_cast<V>(i);
  std::mt19937_64 rng(42);
  std::vector<I> idx(kIndices);
  // The remainder keeps the index below nvalues, and the cast to a narrower type can only lower
  // it, so it stays in range: a draw of 300 becomes 44 as uint8_t.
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
  // AVX2 instructions fault on a processor without them, so the run is skipped before the kernel
  // is used.
  if (!detected_cpu_features().avx2) {
    state.SkipWithError("no AVX2");
    return;
  }
  take_bench<V, I>(state, avx2_take_kernel());
}

// With uint32_t values the three sizes are 1000 bytes, 64 KiB and 16 MiB. The last line has no
// semicolon because each use supplies it.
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

// ---- 1M random u32 indices into 16M i64 ----------------------------------------

constexpr uint64_t kBigValues = uint64_t{1} << 24;
constexpr uint64_t kBigIndices = uint64_t{1} << 20;

struct BigTake {
  std::vector<int64_t> values;
  std::vector<uint32_t> indices;
  PrimitiveArray values_array;
  PrimitiveArray indices_array;
};

// The values take 128 MiB and the indices 4 MiB, so they are built once and shared. The benchmarks
// call this before their timed loop, which keeps the setup out of the result.
const BigTake& big_take() {
  static const BigTake setup = [] {
    std::vector<int64_t> values(kBigValues);
    for (uint64_t i = 0; i < kBigValues; ++i) values[i] = static_cast<int64_t>(i * 3);
    std::mt19937_64 rng(43);
    std::vector<uint32_t> indices(kBigIndices);
    for (uint32_t& i : indices) i = static_cast<uint32_t>(rng() % kBigValues);
    // Both arrays must be made before the vectors are moved into the result, since a moved-from
    // vector would give an empty span.
    PrimitiveArray v = PrimitiveArray::from_values(std::span<const int64_t>(values), Validity::non_nullable());
    PrimitiveArray x = PrimitiveArray::from_values(std::span<const uint32_t>(indices), Validity::non_nullable());
    return BigTake{std::move(values), std::move(indices), std::move(v), std::move(x)};
  }();
  return setup;
}

void big_take_bench(benchmark::State& state, const PrimitiveTakeKernel& kernel) {
  const BigTake& s = big_take();
  for (auto _ : state) {
    TarnelResult<ArrayRef> taken = kernel.take(s.values_array, s.indices_array, Validity::non_nullable());
    // A failed take marks the run as skipped and leaves before any rate is reported.
    if (!taken.ok()) return state.SkipWithError(taken.error().to_string().c_str());
    benchmark::DoNotOptimize(taken->len());
  }
  bench::report_time_per_row(state, kBigIndices);
}

void BM_TakeI64ByU32_Portable(benchmark::State& state) { big_take_bench(state, portable_take_kernel()); }

void BM_TakeI64ByU32_Avx2(benchmark::State& state) {
  if (!detected_cpu_features().avx2) return state.SkipWithError("no AVX2");
  big_take_bench(state, avx2_take_kernel());
}

// The plain loop: no bounds check, one load per index, over the same
// buffers as the kernels (so the same pages).
void BM_TakeI64ByU32_Loop(benchmark::State& state) {
  const BigTake& s = big_take();
  const int64_t* values = s.values_array.as_slice<int64_t>().data();
  const uint32_t* indices = s.indices_array.as_slice<uint32_t>().data();
  for (auto _ : state) {
    // Plain new leaves the 8 MiB uninitialized, so a round pays for the allocation but not for
    // zeroing, which std::make_unique would add.
    std::unique_ptr<int64_t[]> out(new int64_t[kBigIndices]);
    // Leaving out the bounds check relies on big_take drawing every index below kBigValues.
    for (uint64_t i = 0; i < kBigIndices; ++i) out[i] = values[indices[i]];
    benchmark::DoNotOptimize(out.get());
  }
  bench::report_time_per_row(state, kBigIndices);
}

BENCHMARK(BM_TakeI64ByU32_Portable)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TakeI64ByU32_Avx2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TakeI64ByU32_Loop)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnel
