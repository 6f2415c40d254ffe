// Patch take and regrouping: 1M rows with 1% patches taken at random rows by
// map and by search (with and without chunk offsets), next to a plain loop
// of binary searches over a vector; and the lane regrouping of 100k patches
// next to a memcpy of their values ("time_per_row" per take index or patch).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "per_row.hpp"

#include "tarnel/array/arrays/patched/patched.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/patches/patches.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {
namespace {

// Random row numbers are looked up among sorted patch rows, and the same patches are also
// regrouped by lane. Every fixture starts from the same seed, so all variants and baselines see
// identical patches. The benchmark argument sets how many rows are taken, and the arrays are made
// before the timed loop.
constexpr uint64_t kRows = 1 << 20;

struct Fixture {
  std::vector<uint32_t> rows;
  std::vector<int64_t> values;
  std::vector<uint32_t> take;

  explicit Fixture(uint64_t ntake) {
    std::mt19937_64 rng(42);
    // Visiting rows in ascending order leaves the patch rows sorted and free of duplicates, which
    // the binary searches below rely on. Entry i of values belongs to entry i of rows.
    for (uint32_t r = 0; r < kRows; ++r) {
      if (rng() % 100 == 0) {
        rows.push_back(r);
        values.push_back(static_cast<int64_t>(r));
      }
    }
    // These draws come after the patches, so their number does not change which rows are patched.
    // Rows may repeat, and about 99 in 100 hit no patch.
    for (uint64_t k = 0; k < ntake; ++k) take.push_back(static_cast<uint32_t>(rng() % kRows));
  }

  Patches patches(bool chunked) const {
    std::optional<ArrayRef> chunks;
    if (chunked) {
      std::vector<uint32_t> starts;
      // Each entry is the position of the first patch at or after the start of a 1024-row chunk.
      // Patch rows 5, 1030, 1500 and 3000 give starts 0, 1, 3 and 4 for the first four chunks; a
      // chunk without patches has the same start as the next one.
      for (uint32_t c = 0; c * 1024 < kRows; ++c) {
        starts.push_back(static_cast<uint32_t>(std::lower_bound(rows.begin(), rows.end(), c * 1024) - rows.begin()));
      }
      chunks = PrimitiveArray::from_values<uint32_t>(std::span<const uint32_t>(starts), Validity::non_nullable())
                   .into_array();
    }
    return *Patches::try_new(
        kRows, 0,
        PrimitiveArray::from_values<uint32_t>(std::span<const uint32_t>(rows), Validity::non_nullable()).into_array(),
        PrimitiveArray::from_values<int64_t>(std::span<const int64_t>(values), Validity::non_nullable()).into_array(),
        chunks);
  }
  ArrayRef take_indices() const {
    return PrimitiveArray::from_values<uint32_t>(std::span<const uint32_t>(take), Validity::non_nullable())
        .into_array();
  }
};

enum class Method { Map, Search, SearchChunked };

void take(benchmark::State& state, Method method) {
  const Fixture f(static_cast<uint64_t>(state.range(0)));
  const Patches p = f.patches(method == Method::SearchChunked);
  const ArrayRef indices = f.take_indices();
  ExecutionCtx ctx(array_library_session());
  for (auto _ : state) {
    // Both search variants make the same call; they differ only in whether p was built with chunk
    // starts.
    auto r = method == Method::Map ? p.take_map(indices, false, ctx) : p.take_search(indices, false, ctx);
    benchmark::DoNotOptimize(r);
  }
  bench::report_time_per_row(state, f.take.size());
}

void take_map(benchmark::State& state) { take(state, Method::Map); }
void take_search(benchmark::State& state) { take(state, Method::Search); }
void take_search_chunked(benchmark::State& state) { take(state, Method::SearchChunked); }

// Baseline: a binary search per take index into the sorted rows.
void plain_binary_search(benchmark::State& state) {
  const Fixture f(static_cast<uint64_t>(state.range(0)));
  std::vector<uint64_t> hits(f.take.size());
  for (auto _ : state) {
    size_t n = 0;
    for (uint32_t t : f.take) {
      const auto at = std::lower_bound(f.rows.begin(), f.rows.end(), t);
      // The search returns the first patch row not below t, so equality tells a hit from a gap:
      // with rows 5 and 9, both 7 and 9 land on position 1, but only 9 is a hit. The end test must
      // come first because the end iterator cannot be read.
      if (at != f.rows.end() && *at == t) hits[n++] = static_cast<uint64_t>(at - f.rows.begin());
    }
    benchmark::DoNotOptimize(hits.data());
    benchmark::DoNotOptimize(n);
  }
  bench::report_time_per_row(state, f.take.size());
}

void transpose(benchmark::State& state) {
  // No take rows are needed here, and the patches are still the same as in the take benchmarks.
  const Fixture f(0);
  const Patches p = f.patches(false);
  ExecutionCtx ctx(array_library_session());
  for (auto _ : state) benchmark::DoNotOptimize(transpose_patches(p, ctx));
  bench::report_time_per_row(state, f.rows.size());
}

void memcpy_values(benchmark::State& state) {
  const Fixture f(0);
  std::vector<int64_t> out(f.values.size());
  for (auto _ : state) {
    // Only the values are copied, not the row numbers, so this is a lower mark than moving whole
    // patches.
    std::memcpy(out.data(), f.values.data(), f.values.size() * sizeof(int64_t));
    benchmark::DoNotOptimize(out.data());
  }
  bench::report_time_per_row(state, f.rows.size());
}

BENCHMARK(take_map)->Arg(1000)->Arg(100000);
BENCHMARK(take_search)->Arg(1000)->Arg(100000);
BENCHMARK(take_search_chunked)->Arg(1000)->Arg(100000);
BENCHMARK(plain_binary_search)->Arg(1000)->Arg(100000);
BENCHMARK(transpose);
BENCHMARK(memcpy_values);

}  // namespace
}  // namespace tarnel
