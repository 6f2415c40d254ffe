// `row == k` over 1M row numbers: the row numbers as a sequence array, whose
// equality kernel solves for the one matching row, next to the baseline of
// the same rows materialised and compared value by value, in one run (goal:
// the sequence >= 10x faster).
#include <benchmark/benchmark.h>

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/array/validity/mask_execute.hpp"
#include "tarnel/sequence/sequence_compute.hpp"
#include "tarnel/sequence/sequence_plugin.hpp"
#include "tarnel/session/session_assembly.hpp"

namespace tarnel::sequence {
namespace {

constexpr uint64_t kRows = 1'000'000;
constexpr uint64_t kTarget = 765'432;

const TarnelSession& session() {
  static const TarnelSession s = [] {
    SessionAssembly assembly;
    add_array_library_parts(assembly);
    add_sequence_session_parts(assembly);
    return assembly.build(kDefaultSessionOrder);
  }();
  return s;
}

// The row numbers 0, 1, …, as a scan makes them.
ArrayRef row_numbers() {
  return SequenceArray::try_new(PValue(uint64_t{0}), PValue(uint64_t{1}), PType::U64, Nullability::NonNullable, kRows)
      .value();
}

ArrayRef target() { return ConstantArray::make(Scalar::from_u64(kTarget), kRows); }

void run_equality(benchmark::State& state, const ArrayRef& rows) {
  ExecutionCtx ctx(session());
  for (auto _ : state) {
    ArrayRef lazy = binary_array(rows, target(), Operator::Eq).value();
    const Mask mask = execute_mask(std::move(lazy), ctx).value();
    if (mask.true_count() != 1) state.SkipWithError("wrong answer");
    benchmark::DoNotOptimize(mask);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

void BM_RowIdxEqSequence(benchmark::State& state) { run_equality(state, row_numbers()); }

void BM_RowIdxEqMaterialised(benchmark::State& state) {
  const ArrayRef rows = row_numbers();
  ExecutionCtx ctx(session());
  for (auto _ : state) {
    ArrayRef values = sequence_decompress(*SequenceArray::from_array(rows)).value();
    ArrayRef lazy = binary_array(std::move(values), target(), Operator::Eq).value();
    const Mask mask = execute_mask(std::move(lazy), ctx).value();
    if (mask.true_count() != 1) state.SkipWithError("wrong answer");
    benchmark::DoNotOptimize(mask);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

BENCHMARK(BM_RowIdxEqSequence);
BENCHMARK(BM_RowIdxEqMaterialised);

}  // namespace
}  // namespace tarnel::sequence
