// Run-end kernels next to their baselines, measured in one run:
// - take of 4,096 random rows from 10M rows in 10,000 runs, against decoding
//   the column first and taking from the decoded rows (goal: >= 20x faster);
// - decoding to primitive values, in bytes of output per second, against a
//   memcpy of the same output size (goal: >= 50% of memcpy for average runs
//   of 16 rows or more).
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/runend/runend_compress.hpp"
#include "tarnel/runend/runend_compute.hpp"
#include "tarnel/runend/runend_plugin.hpp"
#include "tarnel/session/session_assembly.hpp"

namespace tarnel::runend {
namespace {

const TarnelSession& session() {
  static const TarnelSession s = [] {
    SessionAssembly assembly;
    add_array_library_parts(assembly);
    add_runend_session_parts(assembly);
    return assembly.build(kDefaultSessionOrder);
  }();
  return s;
}

// `rows` rows of i64 in runs of `run_length` rows, each run a new value.
ArrayRef column(uint64_t rows, uint64_t run_length) {
  ExecutionCtx ctx(session());
  BufferMut<uint32_t> ends = BufferMut<uint32_t>::with_capacity(rows / run_length + 1);
  BufferMut<int64_t> values = BufferMut<int64_t>::with_capacity(rows / run_length + 1);
  for (uint64_t end = run_length, run = 0; end - run_length < rows; end += run_length, ++run) {
    ends.push(static_cast<uint32_t>(std::min(end, rows)));
    values.push(static_cast<int64_t>(run * 7919 % 1000003));
  }
  return RunEndArray::try_new(PrimitiveArray::from_buffer_mut(std::move(ends), Validity::non_nullable()).into_array(),
                              PrimitiveArray::from_buffer_mut(std::move(values), Validity::non_nullable()).into_array(),
                              0, rows, ctx)
      .value();
}

constexpr uint64_t kTakeRows = 10'000'000;
constexpr uint64_t kTakeRuns = 10'000;

ArrayRef take_indices() {
  std::mt19937_64 rng(17);
  BufferMut<uint64_t> indices = BufferMut<uint64_t>::with_capacity(4096);
  for (int i = 0; i < 4096; ++i) indices.push(rng() % kTakeRows);
  return PrimitiveArray::from_buffer_mut(std::move(indices), Validity::non_nullable()).into_array();
}

void BM_TakeRunEnd(benchmark::State& state) {
  const ArrayRef array = column(kTakeRows, kTakeRows / kTakeRuns);
  const ArrayRef indices = take_indices();
  ExecutionCtx ctx(session());
  for (auto _ : state) {
    ArrayRef taken = runend_take(array, indices, ctx).value();
    benchmark::DoNotOptimize(Canonical::execute(std::move(taken), ctx).value());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 4096));
}

void BM_TakeDecodedBaseline(benchmark::State& state) {
  const ArrayRef array = column(kTakeRows, kTakeRows / kTakeRuns);
  const ArrayRef indices = take_indices();
  ExecutionCtx ctx(session());
  for (auto _ : state) {
    ArrayRef rows = Canonical::execute(array, ctx).value().into_array();
    ArrayRef taken = rows.take(indices).value();
    benchmark::DoNotOptimize(Canonical::execute(std::move(taken), ctx).value());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 4096));
}

constexpr uint64_t kDecodeRows = 4'000'000;

// Argument: the average run length.
void BM_DecodeRunEnd(benchmark::State& state) {
  const ArrayRef array = column(kDecodeRows, static_cast<uint64_t>(state.range(0)));
  ExecutionCtx ctx(session());
  for (auto _ : state) benchmark::DoNotOptimize(Canonical::execute(array, ctx).value());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDecodeRows * sizeof(int64_t)));
}

void BM_DecodeMemcpyBaseline(benchmark::State& state) {
  std::vector<int64_t> source(kDecodeRows, 3);
  for (auto _ : state) {
    BufferMut<int64_t> out = BufferMut<int64_t>::with_capacity(kDecodeRows);
    std::memcpy(out.spare_capacity().data(), source.data(), kDecodeRows * sizeof(int64_t));
    out.set_len(kDecodeRows);
    benchmark::DoNotOptimize(std::move(out).freeze());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDecodeRows * sizeof(int64_t)));
}

BENCHMARK(BM_TakeRunEnd)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TakeDecodedBaseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeRunEnd)->Arg(4)->Arg(16)->Arg(64)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeMemcpyBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnel::runend
