// Primitive casts of 16M values through the cast kernel, next to a plain
// static_cast loop that converts without testing:
//   checked_cast/*      no cached statistics, so every value is tested;
//   stats_cast/*        exact Min and Max (and a NaN count of 0) cached on
//                       the array, as a file's statistics arrive;
//   same_width_cast/*   pairs of one width, whose storage could be converted
//                       where it stands were the cast its only holder;
//   reinterpret_cast/*  an integer pair of one width, whose buffer is kept,
//                       with and without cached statistics.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "tarnel/array/arrays/primitive/primitive_cast.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/array/stats/stats_set.hpp"

namespace tarnel {
namespace {

constexpr size_t kRows = size_t{1} << 24;

// Values in [-10^9, 10^9), which i32 holds.
template <class F>
std::vector<F> source_values() {
  std::vector<F> values(kRows);
  for (size_t i = 0; i < kRows; ++i) values[i] = static_cast<F>(static_cast<int64_t>(i * 2654435761u % 2000000000) - 1000000000);
  return values;
}

// Values in [0, 2^30), which every 32-bit type holds.
template <class F>
std::vector<F> small_values() {
  std::vector<F> values(kRows);
  for (size_t i = 0; i < kRows; ++i) values[i] = static_cast<F>(i * 2654435761u % (uint64_t{1} << 30));
  return values;
}

template <class F>
ArrayRef array_of(const std::vector<F>& values, bool with_stats) {
  const ArrayRef array =
      PrimitiveArray::from_values<F>(std::span<const F>(values), Validity::non_nullable()).into_array();
  if (with_stats) {
    ExecutionCtx ctx(array_library_session());
    // Computes and caches exact Min and Max; floats get a NaN count too.
    const Stat stats[] = {Stat::Min, Stat::Max, Stat::NaNCount};
    (void)array.statistics().compute_all(stats, ctx);
  }
  return array;
}

enum class Values : uint8_t { Wide, Small };

template <class F>
std::vector<F> make_values(Values kind) {
  return kind == Values::Wide ? source_values<F>() : small_values<F>();
}

template <class F, PType To, Values kValues, bool kStats>
void BM_Cast(benchmark::State& state) {
  const std::vector<F> values = make_values<F>(kValues);
  const DType target = DType::primitive(To, Nullability::NonNullable);
  ExecutionCtx ctx(array_library_session());
  const ArrayRef array = array_of(values, kStats);
  for (auto _ : state) {
    // Without statistics, none that a cast computes may stay for the next one.
    if (!kStats) {
      for (const Stat stat : {Stat::Min, Stat::Max, Stat::NaNCount}) array.statistics().clear(stat);
    }
    TarnelResult<std::optional<ArrayRef>> cast = cast_primitive(array, target, ctx);
    if (!cast.ok()) state.SkipWithError("cast failed");
    benchmark::DoNotOptimize(cast);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

template <class F, class T, Values kValues>
void BM_StaticCast(benchmark::State& state) {
  const std::vector<F> values = make_values<F>(kValues);
  for (auto _ : state) {
    std::unique_ptr<T[]> out(new T[kRows]);  // uninitialised, like the kernel's buffer
    for (size_t i = 0; i < kRows; ++i) out[i] = static_cast<T>(values[i]);
    benchmark::DoNotOptimize(out.get());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

constexpr Values W = Values::Wide;
constexpr Values S = Values::Small;

#define TN_CAST_BENCH(name, ...) BENCHMARK_TEMPLATE(BM_Cast, __VA_ARGS__)->Name(name)->Unit(benchmark::kMillisecond)
#define TN_STATIC_BENCH(name, ...) \
  BENCHMARK_TEMPLATE(BM_StaticCast, __VA_ARGS__)->Name(name)->Unit(benchmark::kMillisecond)

TN_CAST_BENCH("checked_cast/f64_to_i32", double, PType::I32, W, false);
TN_CAST_BENCH("stats_cast/f64_to_i32", double, PType::I32, W, true);
TN_STATIC_BENCH("static_cast/f64_to_i32", double, int32_t, W);
TN_CAST_BENCH("checked_cast/i64_to_i32", int64_t, PType::I32, W, false);
TN_CAST_BENCH("stats_cast/i64_to_i32", int64_t, PType::I32, W, true);
TN_STATIC_BENCH("static_cast/i64_to_i32", int64_t, int32_t, W);
TN_CAST_BENCH("same_width_cast/f32_to_i32", float, PType::I32, S, false);
TN_CAST_BENCH("same_width_stats_cast/f32_to_i32", float, PType::I32, S, true);
TN_STATIC_BENCH("static_cast/f32_to_i32", float, int32_t, S);
TN_CAST_BENCH("same_width_cast/i32_to_f32", int32_t, PType::F32, S, false);
TN_STATIC_BENCH("static_cast/i32_to_f32", int32_t, float, S);
TN_CAST_BENCH("reinterpret_cast/i32_to_u32", int32_t, PType::U32, S, false);
TN_CAST_BENCH("reinterpret_stats_cast/i32_to_u32", int32_t, PType::U32, S, true);

}  // namespace
}  // namespace tarnel
