// Decimal-to-decimal casts of 4M values through the cast kernel, each value
// rescaled exactly into the target's storage:
//   rescale/*         every row valid;
//   masked_rescale/*  one row in eight null, so the rows' mask decides
//                     which failures count.
// Every value fits its target: the whole column is converted.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/decimal/decimal_cast.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {
namespace {

constexpr size_t kRows = size_t{1} << 22;

// Multiples of 100 below 10^10 in magnitude: they scale down by two digits
// and fit 12 digits at any of the scales below.
template <class S>
std::vector<S> source_values() {
  std::vector<S> values(kRows);
  for (size_t i = 0; i < kRows; ++i) {
    values[i] = static_cast<S>((static_cast<int64_t>(i * 2654435761u % 200000000) - 100000000) * 100);
  }
  return values;
}

template <class S>
ArrayRef decimals(const std::vector<S>& values, DecimalDType dd, bool with_nulls) {
  Validity validity = Validity::non_nullable();
  if (with_nulls) {
    std::unique_ptr<bool[]> bits(new bool[kRows]);
    for (size_t i = 0; i < kRows; ++i) bits[i] = i % 8 != 3;
    validity = Validity::from_array(
        BoolArray::from_bools(std::span<const bool>(bits.get(), kRows), Validity::non_nullable()).into_array());
  }
  return DecimalArray::make<S>(Buffer<S>::copy_from(std::span<const S>(values)), dd, validity);
}

template <class S, uint8_t kFromP, int8_t kFromS, uint8_t kToP, int8_t kToS, bool kNulls>
void BM_DecimalCast(benchmark::State& state) {
  const ArrayRef array = decimals<S>(source_values<S>(), DecimalDType(kFromP, kFromS), kNulls);
  const DType target = DType::decimal(DecimalDType(kToP, kToS), kNulls ? Nullability::Nullable : Nullability::NonNullable);
  ExecutionCtx ctx(array_library_session());
  for (auto _ : state) {
    TarnelResult<std::optional<ArrayRef>> cast = decimal_cast_execute(array, target, ctx);
    if (!cast.ok() || !cast->has_value()) state.SkipWithError("cast failed");
    benchmark::DoNotOptimize(cast);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

#define TN_DECIMAL_BENCH(name, ...) \
  BENCHMARK_TEMPLATE(BM_DecimalCast, __VA_ARGS__)->Name(name)->Unit(benchmark::kMillisecond)

TN_DECIMAL_BENCH("rescale/i64_scale_up", int64_t, 12, 2, 16, 4, false);
TN_DECIMAL_BENCH("rescale/i64_scale_down", int64_t, 14, 4, 12, 2, false);
TN_DECIMAL_BENCH("rescale/i128_to_i64", __int128, 30, 2, 14, 2, false);
TN_DECIMAL_BENCH("rescale/i64_to_i128_scale_up", int64_t, 12, 2, 24, 6, false);
TN_DECIMAL_BENCH("masked_rescale/i64_scale_up", int64_t, 12, 2, 16, 4, true);
TN_DECIMAL_BENCH("masked_rescale/i128_to_i64", __int128, 30, 2, 14, 2, true);

}  // namespace
}  // namespace tarnel
