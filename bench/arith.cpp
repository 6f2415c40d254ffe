// Checked arithmetic against a plain wrapping loop over the same data, in one
// run so the ratio reads straight off the report (goal: checked i64 add of
// two 16M arrays within 1.3x of the unchecked loop).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "tarnel/array/scalar_fn/fns/binary/arithmetic_kernels.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel {
namespace {

constexpr size_t kRows = size_t{1} << 24;

std::vector<int64_t> random_i64(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<int64_t> out(n);
  for (int64_t& v : out) v = static_cast<int64_t>(rng() >> 2) - (int64_t{1} << 60);
  return out;
}

const std::vector<int64_t>& lhs() {
  static const std::vector<int64_t> v = random_i64(kRows, 1);
  return v;
}
const std::vector<int64_t>& rhs() {
  static const std::vector<int64_t> v = random_i64(kRows, 2);
  return v;
}

void BM_CheckedAddI64(benchmark::State& state) {
  const Mask all = Mask::new_true(kRows);
  for (auto _ : state) {
    NumericKernelOutput<int64_t> out = numeric_array_array<int64_t, NumericOperator::Add>(lhs(), rhs(), all);
    benchmark::DoNotOptimize(out.overflowed);
    benchmark::DoNotOptimize(out.values.as_slice().data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

// The baseline: the same allocation and a wrapping add without any check.
void BM_UncheckedAddI64(benchmark::State& state) {
  for (auto _ : state) {
    BufferMut<int64_t> out = BufferMut<int64_t>::with_capacity_aligned(kRows, Alignment::of<int64_t>());
    int64_t* __restrict dst = out.spare_capacity().data();
    const int64_t* __restrict a = lhs().data();
    const int64_t* __restrict b = rhs().data();
    for (size_t i = 0; i < kRows; ++i) {
      dst[i] = static_cast<int64_t>(static_cast<uint64_t>(a[i]) + static_cast<uint64_t>(b[i]));
    }
    out.set_len(kRows);
    Buffer<int64_t> frozen = std::move(out).freeze();
    benchmark::DoNotOptimize(frozen.as_slice().data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

BENCHMARK(BM_CheckedAddI64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UncheckedAddI64)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnel
