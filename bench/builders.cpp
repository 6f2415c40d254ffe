// Builders: bulk appends against a plain copy, and view building per value.
//
// PrimitiveAppend/Memcpy compare appending 10M i64 as 64Ki-value slices into a
// primitive builder with memcpy of the same bytes into a preallocated buffer
// (goal: the builder reaches at least 30% of memcpy's bandwidth). The view
// benchmarks report ns per value for 1M short (inline) and 1M long values.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tarnel/array/builders/primitive_builder.hpp"
#include "tarnel/array/builders/varbinview_builder.hpp"

namespace tarnel {
namespace {

constexpr uint64_t kValues = 10'000'000;
constexpr uint64_t kSlice = 64 * 1024;

const std::vector<int64_t>& source() {
  static const std::vector<int64_t> values = [] {
    std::vector<int64_t> v(kValues);
    for (uint64_t i = 0; i < kValues; ++i) v[i] = static_cast<int64_t>(i * 2654435761u);
    return v;
  }();
  return values;
}

void BM_PrimitiveAppendSlices(benchmark::State& state) {
  const std::vector<int64_t>& values = source();
  for (auto _ : state) {
    auto builder = PrimitiveBuilder<int64_t>::with_capacity(Nullability::NonNullable, 0);
    for (uint64_t at = 0; at < kValues; at += kSlice) {
      const uint64_t n = std::min(kSlice, kValues - at);
      builder->append_values(std::span<const int64_t>(values.data() + at, n));
    }
    benchmark::DoNotOptimize(builder->len());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kValues * sizeof(int64_t)));
}
BENCHMARK(BM_PrimitiveAppendSlices)->Unit(benchmark::kMillisecond);

void BM_MemcpySlices(benchmark::State& state) {
  const std::vector<int64_t>& values = source();
  for (auto _ : state) {
    // Allocated each round like the builder's values, so both pay for fresh pages.
    std::vector<int64_t> out;
    out.reserve(kValues);
    int64_t* dst = out.data();
    for (uint64_t at = 0; at < kValues; at += kSlice) {
      const uint64_t n = std::min(kSlice, kValues - at);
      std::memcpy(dst + at, values.data() + at, n * sizeof(int64_t));
    }
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kValues * sizeof(int64_t)));
}
BENCHMARK(BM_MemcpySlices)->Unit(benchmark::kMillisecond);

std::vector<std::string> strings(uint64_t count, uint64_t width) {
  std::vector<std::string> out;
  out.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    std::string s = std::to_string(i * 7919);
    s.resize(width, 'x');
    out.push_back(std::move(s));
  }
  return out;
}

void append_views(benchmark::State& state, const std::vector<std::string>& values) {
  for (auto _ : state) {
    auto builder = VarBinViewBuilder::with_capacity(DType::utf8(Nullability::NonNullable), values.size());
    for (const std::string& v : values) builder->append_value(std::string_view(v));
    benchmark::DoNotOptimize(builder->len());
  }
  state.counters["ns_per_value"] = benchmark::Counter(
      static_cast<double>(state.iterations() * values.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ViewsShort(benchmark::State& state) {
  static const std::vector<std::string> values = strings(1'000'000, 10);
  append_views(state, values);
}
BENCHMARK(BM_ViewsShort)->Unit(benchmark::kMillisecond);

void BM_ViewsLong(benchmark::State& state) {
  static const std::vector<std::string> values = strings(1'000'000, 40);
  append_views(state, values);
}
BENCHMARK(BM_ViewsLong)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnel
