// Intersection of masks by rank: each strategy, on the BMI2 and the portable
// path (gather uses neither), next to the automatic choice and a naive bit-by-bit reference. S has
// 2^20 rows; S and M share one density. Every iteration starts from fresh
// records, so strategies that need position lists pay for computing them,
// except deposit from positions, which is only chosen when M's exist.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include <tarnel/buffer/bit_buffer_mut.hpp>
#include <tarnel/buffer/bit_cpu.hpp>
#include <tarnel/mask/intersect_by_rank.hpp>
#include <tarnel/mask/mask.hpp>

namespace {

using tarnel::BitBuffer;
using tarnel::BitBufferMut;
using tarnel::CpuFeatures;
using tarnel::Mask;
using tarnel::rank_intersection::Strategy;

// Mask M has one bit for each set row of S, and a row survives when S has it and M's bit at that
// row's rank is set. Inputs are built once for each density and picked by the benchmark argument,
// an index into kDensities. The automatic and per-strategy benchmarks wrap the cached buffers in
// new masks while the timer is paused.
constexpr uint64_t kRows = uint64_t{1} << 20;
const double kDensities[] = {0.001, 0.1, 0.5, 0.99};

BitBuffer random_bits(uint64_t len, double density, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::bernoulli_distribution coin(density);
  BitBufferMut out = BitBufferMut::with_capacity(len);
  for (uint64_t i = 0; i < len; ++i) out.append(coin(rng));
  return std::move(out).freeze();
}

struct Inputs {
  BitBuffer s;
  BitBuffer m;
};

// The first call builds the inputs of all densities and later calls reuse them. Callers ask before
// their timed loop, so the building is not measured. The index is not checked and must be a
// position in kDensities.
const Inputs& inputs(int density_index) {
  static std::vector<Inputs> cache = [] {
    std::vector<Inputs> all;
    for (double d : kDensities) {
      BitBuffer s = random_bits(kRows, d, 1);
      // The length is S's count of set bits, not kRows. At density 0.1, S has about 104,900 set
      // rows and M about 10,500 set bits, so roughly 1% of the rows survive.
      BitBuffer m = random_bits(s.true_count(), d, 2);
      all.push_back({std::move(s), std::move(m)});
    }
    return all;
  }();
  return cache[density_index];
}

void label(benchmark::State& state, int density_index) {
  state.SetLabel("density " + std::to_string(kDensities[density_index]));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

void BM_Naive(benchmark::State& state) {
  const Inputs& in = inputs(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    BitBufferMut out = BitBufferMut::with_capacity(kRows);
    // Counts the set rows of S seen so far, and so moves only when S has the row. With S = 1011
    // and M = 010, rows 0, 2 and 3 read M's bits 0, 1 and 2, and only row 2 is kept.
    uint64_t rank = 0;
    for (uint64_t i = 0; i < kRows; ++i) {
      bool keep = false;
      if (in.s.value(i)) keep = in.m.value(rank++);
      out.append(keep);
    }
    benchmark::DoNotOptimize(Mask::from_buffer(std::move(out).freeze()));
  }
  label(state, static_cast<int>(state.range(0)));
}

void BM_Auto(benchmark::State& state) {
  const Inputs& in = inputs(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    const Mask s = Mask::from_buffer(in.s);
    const Mask m = Mask::from_buffer(in.m);
    state.ResumeTiming();
    benchmark::DoNotOptimize(s.intersect_by_rank(m));
  }
  label(state, static_cast<int>(state.range(0)));
}

template <Strategy strategy, bool bmi2>
void BM_Strategy(benchmark::State& state) {
  if (bmi2 && !tarnel::detected_cpu_features().bmi2) {
    state.SkipWithError("no BMI2 on this processor");
    return;
  }
  const Inputs& in = inputs(static_cast<int>(state.range(0)));
  // The path is forced by the template argument rather than by detection, so the portable one can
  // be timed on a processor that has BMI2 too.
  const CpuFeatures cpu{.bmi2 = bmi2};
  for (auto _ : state) {
    state.PauseTiming();
    const Mask s = Mask::from_buffer(in.s);
    const Mask m = Mask::from_buffer(in.m);
    // Chosen only when M's positions exist already.
    if (strategy == Strategy::DepositFromIndices && m.values() != nullptr) (void)m.values()->indices();
    state.ResumeTiming();
    // The strategies work on the dereferenced values of both masks, so a mask of another kind must
    // not reach the call below.
    if (s.kind() != Mask::Kind::Values || m.kind() != Mask::Kind::Values) {
      state.SkipWithError("uniform input");
      break;
    }
    benchmark::DoNotOptimize(tarnel::rank_intersection::run(strategy, *s.values(), *m.values(), cpu));
  }
  label(state, static_cast<int>(state.range(0)));
}

void densities(benchmark::internal::Benchmark* b) {
  // The arguments are positions in kDensities, so this bound has to follow the length of that
  // array.
  for (int i = 0; i < 4; ++i) b->Arg(i);
  b->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Naive)->Apply(densities);
BENCHMARK(BM_Auto)->Apply(densities);
BENCHMARK(BM_Strategy<Strategy::Gather, false>)->Apply(densities);
BENCHMARK(BM_Strategy<Strategy::SelectByRank, true>)->Apply(densities);
BENCHMARK(BM_Strategy<Strategy::SelectByRank, false>)->Apply(densities);
BENCHMARK(BM_Strategy<Strategy::DepositFromIndices, true>)->Apply(densities);
BENCHMARK(BM_Strategy<Strategy::DepositFromIndices, false>)->Apply(densities);
BENCHMARK(BM_Strategy<Strategy::DepositFromBits, true>)->Apply(densities);
BENCHMARK(BM_Strategy<Strategy::DepositFromBits, false>)->Apply(densities);

}  // namespace
