// Sparse kernels next to their baselines, measured in one run, over a column
// of 16M i64 rows with 1 % patches:
// - expansion to primitive values, in bytes of output per second, against a
//   memcpy of the same output size (goal: >= 50 % of memcpy);
// - sum, min_max and null count from the patches, against expanding the
//   column and aggregating the rows (goal: >= 30x faster);
// - a filter keeping half the rows, against expanding the column and
//   filtering the rows (goal: >= 3x faster).
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "tarnel/array/aggregate_fn/fns/counts.hpp"
#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/aggregate_fn/fns/sum.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/session/session_assembly.hpp"
#include "tarnel/sparse/sparse.hpp"
#include "tarnel/sparse/sparse_plugin.hpp"

namespace tarnel {
namespace {

constexpr uint64_t kRows = 16ULL << 20;
constexpr uint64_t kPatchEvery = 100;

const TarnelSession& session() {
  static const TarnelSession s = [] {
    SessionAssembly assembly;
    add_array_library_parts(assembly);
    add_sparse_session_parts(assembly);
    return assembly.build(kDefaultSessionOrder);
  }();
  return s;
}

// Patches at one row in a hundred (jittered), fill value 42.
const ArrayRef& column() {
  static const ArrayRef array = [] {
    std::mt19937_64 rng(7);
    BufferMut<uint64_t> indices = BufferMut<uint64_t>::with_capacity(kRows / kPatchEvery);
    BufferMut<int64_t> values = BufferMut<int64_t>::with_capacity(kRows / kPatchEvery);
    for (uint64_t base = 0; base + kPatchEvery <= kRows; base += kPatchEvery) {
      indices.push(base + rng() % kPatchEvery);
      values.push(static_cast<int64_t>(rng() % 1000000));
    }
    return SparseArray::try_new(PrimitiveArray::from_buffer_mut(std::move(indices), Validity::non_nullable()).into_array(),
                                PrimitiveArray::from_buffer_mut(std::move(values), Validity::non_nullable()).into_array(),
                                kRows, Scalar::from_i64(42))
        .value();
  }();
  return array;
}

// A handle without cached statistics, so every aggregate is computed.
ArrayRef fresh() {
  const SparseArray view = *SparseArray::from_array(column());
  return SparseArray::from_patches_unchecked(view.patches(), view.fill_value());
}

ArrayRef expanded(ExecutionCtx& ctx) { return execute_until_canonical(fresh(), ctx).value(); }

const Mask& half_mask() {
  static const Mask mask = [] {
    std::mt19937_64 rng(11);
    std::unique_ptr<bool[]> flags(new bool[kRows]);
    for (uint64_t i = 0; i < kRows; ++i) flags[i] = (rng() & 1) != 0;
    return Mask::from_buffer(
        BoolArray::from_bools(std::span<const bool>(flags.get(), kRows), Validity::non_nullable()).into_bits());
  }();
  return mask;
}

void BM_MemcpyOutput(benchmark::State& state) {
  std::vector<int64_t> from(kRows, 42);
  std::vector<int64_t> to(kRows);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), kRows * sizeof(int64_t));
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRows * sizeof(int64_t)));
}
BENCHMARK(BM_MemcpyOutput)->Unit(benchmark::kMillisecond);

void BM_ExpandSparse(benchmark::State& state) {
  ExecutionCtx ctx(session());
  for (auto _ : state) benchmark::DoNotOptimize(expanded(ctx));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRows * sizeof(int64_t)));
}
BENCHMARK(BM_ExpandSparse)->Unit(benchmark::kMillisecond);

enum class Aggregate { Sum, MinMax, NullCount };

void run_aggregate(Aggregate which, const ArrayRef& array, ExecutionCtx& ctx) {
  switch (which) {
    case Aggregate::Sum: benchmark::DoNotOptimize(sum(array, ctx).value()); break;
    case Aggregate::MinMax: benchmark::DoNotOptimize(min_max(array, ctx).value()); break;
    case Aggregate::NullCount: benchmark::DoNotOptimize(null_count(array, ctx).value()); break;
  }
}

void BM_AggregateSparse(benchmark::State& state) {
  ExecutionCtx ctx(session());
  const auto which = static_cast<Aggregate>(state.range(0));
  for (auto _ : state) run_aggregate(which, fresh(), ctx);
}
BENCHMARK(BM_AggregateSparse)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_AggregateExpanded(benchmark::State& state) {
  ExecutionCtx ctx(session());
  const auto which = static_cast<Aggregate>(state.range(0));
  for (auto _ : state) run_aggregate(which, expanded(ctx), ctx);
}
BENCHMARK(BM_AggregateExpanded)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_FilterSparse(benchmark::State& state) {
  ExecutionCtx ctx(session());
  const Mask& mask = half_mask();
  for (auto _ : state) {
    benchmark::DoNotOptimize(SparseArray::from_array(fresh())->filter(mask, ctx).value());
  }
}
BENCHMARK(BM_FilterSparse)->Unit(benchmark::kMillisecond);

void BM_FilterExpanded(benchmark::State& state) {
  ExecutionCtx ctx(session());
  const Mask& mask = half_mask();
  for (auto _ : state) {
    benchmark::DoNotOptimize(execute_until_canonical(expanded(ctx).filter(mask).value(), ctx).value());
  }
}
BENCHMARK(BM_FilterExpanded)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnel
