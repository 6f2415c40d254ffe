// Checked primitive casts against a plain static_cast loop over 16M values:
// f64 -> i32 and i64 -> i32 through the cast kernel (no cached statistics, so
// every value is tested), next to the loop that converts without testing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "tarnel/array/arrays/primitive/primitive_cast.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {
namespace {

constexpr size_t kRows = size_t{1} << 24;

template <class F>
std::vector<F> source_values() {
  std::vector<F> values(kRows);
  for (size_t i = 0; i < kRows; ++i) values[i] = static_cast<F>(static_cast<int64_t>(i * 2654435761u % 2000000000) - 1000000000);
  return values;
}

template <class F>
void BM_CheckedCastToI32(benchmark::State& state) {
  const std::vector<F> values = source_values<F>();
  const DType target = DType::primitive(PType::I32, Nullability::NonNullable);
  ExecutionCtx ctx(array_library_session());
  // The kernel reads statistics only from the cache, so none ever apply here.
  const ArrayRef array = PrimitiveArray::from_values<F>(std::span<const F>(values), Validity::non_nullable()).into_array();
  for (auto _ : state) {
    TarnelResult<std::optional<ArrayRef>> cast = cast_primitive(array, target, ctx);
    if (!cast.ok()) state.SkipWithError("cast failed");
    benchmark::DoNotOptimize(cast);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

template <class F>
void BM_StaticCastToI32(benchmark::State& state) {
  const std::vector<F> values = source_values<F>();
  for (auto _ : state) {
    std::unique_ptr<int32_t[]> out(new int32_t[kRows]);  // uninitialised, like the kernel's buffer
    for (size_t i = 0; i < kRows; ++i) out[i] = static_cast<int32_t>(values[i]);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

BENCHMARK(BM_CheckedCastToI32<double>)->Name("checked_cast/f64_to_i32")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StaticCastToI32<double>)->Name("static_cast/f64_to_i32")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckedCastToI32<int64_t>)->Name("checked_cast/i64_to_i32")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StaticCastToI32<int64_t>)->Name("static_cast/i64_to_i32")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnel
