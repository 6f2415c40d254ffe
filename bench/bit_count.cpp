// Counting and selecting set bits over a 1 MiB bit buffer, each processor
// path beside a plain copy of the same bytes.

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "tarnel/buffer/bit_count.hpp"

namespace {

using tarnel::CpuFeatures;

constexpr size_t kBytes = 1 << 20;

// The seed is fixed, so every path and every run sees the same bits, about half of them set.
const std::vector<uint8_t>& data() {
  static const std::vector<uint8_t> bytes = [] {
    std::mt19937_64 rng(1);
    std::vector<uint8_t> out(kBytes);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
  }();
  return bytes;
}

// The paths by name; those this processor lacks are skipped.
enum Path { Portable, Avx2, Avx512, Bmi2, Avx512Bmi2 };

// Turns on just the flags the path needs, so a capable processor doesn't slip into a faster path
// than the one named. Portable asks for nothing and passes everywhere. A processor with the three
// AVX-512 flags but no bmi2 passes Avx512 and fails Avx512Bmi2. Since out is written either way,
// callers must test the result.
bool path_features(Path path, CpuFeatures& out) {
  const CpuFeatures& have = tarnel::detected_cpu_features();
  CpuFeatures want;
  if (path == Avx2) want.avx2 = true;
  if (path == Avx512 || path == Avx512Bmi2) want.avx512f = want.avx512_vpopcntdq = want.avx512_vbmi2 = true;
  if (path == Bmi2 || path == Avx512Bmi2) want.bmi2 = true;
  out = want;
  return (want & have) == want;
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> dst(kBytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), data().data(), kBytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Memcpy);

void BM_CountOnes(benchmark::State& state) {
  CpuFeatures cpu;
  if (!path_features(static_cast<Path>(state.range(0)), cpu)) return state.SkipWithError("not on this processor");
  // Starting at bit 3 puts the range off a byte boundary, so the partial first byte is part of the
  // work.
  for (auto _ : state) benchmark::DoNotOptimize(tarnel::count_ones_with(cpu, data(), 3, 8 * kBytes - 3));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_CountOnes)->ArgName("path")->Arg(Portable)->Arg(Avx2)->Arg(Avx512);

// The last set bit: selection walks the whole buffer.
void BM_SelectLast(benchmark::State& state) {
  CpuFeatures cpu;
  if (!path_features(static_cast<Path>(state.range(0)), cpu)) return state.SkipWithError("not on this processor");
  // Ranks count from 0, so the last set bit has rank count - 1.
  const uint64_t last = tarnel::count_ones(data(), 0, 8 * kBytes) - 1;
  for (auto _ : state) benchmark::DoNotOptimize(tarnel::select_ones_with(cpu, data(), 0, 8 * kBytes, last));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
// The numbers in the report are Path values, so path:3 is Bmi2.
BENCHMARK(BM_SelectLast)->ArgName("path")->Arg(Portable)->Arg(Bmi2)->Arg(Avx512)->Arg(Avx512Bmi2);

// Selection inside one chunk and word: the cost after the skip.
void BM_SelectInChunk(benchmark::State& state) {
  CpuFeatures cpu;
  if (!path_features(static_cast<Path>(state.range(0)), cpu)) return state.SkipWithError("not on this processor");
  tarnel::BitChunk512 chunk;
  std::memcpy(chunk.data(), data().data(), 64);
  uint64_t count = 0;
  // Counted with the builtin whatever the path, as the limit for the ranks below.
  for (uint64_t w : chunk) count += static_cast<uint64_t>(__builtin_popcountll(w));
  uint64_t rank = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarnel::select_in_chunk_with(cpu, chunk, rank));
    // Steps through every valid rank and back to 0, with 256 set bits 254, 255, 0, so the target
    // moves across the words. The comparison avoids a division inside the timed loop.
    rank = rank + 1 == count ? 0 : rank + 1;
  }
}
BENCHMARK(BM_SelectInChunk)->ArgName("path")->Arg(Portable)->Arg(Bmi2)->Arg(Avx512)->Arg(Avx512Bmi2);

}  // namespace
