// Export of 1M rows of two runs to Arrow's run-end encoded type through the
// flat road (an array whose execution step answers with plain values, as a
// decoded run-end array does), next to a copy of the same 8 MB of values.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrow/to_arrow.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {
namespace {

constexpr size_t kRows = 1000000;

std::vector<int64_t> two_runs() {
  std::vector<int64_t> values(kRows, 7);
  for (size_t i = kRows / 2; i < kRows; ++i) values[i] = 9;
  return values;
}

void BM_RunEndExportOfTwoRuns(benchmark::State& state) {
  const std::vector<int64_t> values = two_runs();
  const ArrayRef array =
      PrimitiveArray::from_values<int64_t>(std::span<const int64_t>(values), Validity::non_nullable()).into_array();
  const arrow::DataType target = arrow::DataType::run_end_encoded(
      arrow::Field("run_ends", arrow::DataType::int32(), false), arrow::Field("values", arrow::DataType::int64(), true));
  ExecutionCtx ctx(array_library_session());
  for (auto _ : state) {
    TarnelResult<arrow::ExportedArray> exported = to_arrow_with_type(array, target, ctx);
    if (!exported.ok() || exported->data.children.at(0).length != 2) state.SkipWithError("export failed");
    benchmark::DoNotOptimize(exported);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

void BM_CopyOfTheValuesBaseline(benchmark::State& state) {
  const std::vector<int64_t> values = two_runs();
  std::vector<int64_t> copy(kRows);
  for (auto _ : state) {
    std::memcpy(copy.data(), values.data(), kRows * sizeof(int64_t));
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

BENCHMARK(BM_RunEndExportOfTwoRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyOfTheValuesBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnel
