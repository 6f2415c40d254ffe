// Builders: bulk appends against a plain copy, and view building per value.
//
// PrimitiveAppend/Memcpy compare appending 10M i64 as 64Ki-value slices into a
// primitive builder with memcpy of the same bytes into a preallocated buffer
// (goal: the builder reaches at least 30% of memcpy's bandwidth). The view
// benchmarks report ns per value for 1M short (inline) and 1M long values;
// the dictionary ones ns per row of 1M rows of 300 distinct values (three
// bytes each, or 20), in chunks of 8,192 rows as a conversion feeds them.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tarnel/array/builders/dict/dict_builder.hpp"
#include "tarnel/array/builders/primitive_builder.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/session/array_library_session.hpp"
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

// Chunks of 8,192 rows, each row one of 300 values of `width` bytes.
std::vector<ArrayRef> dict_chunks(uint64_t width) {
  std::vector<std::string> distinct;
  for (uint64_t i = 0; i < 300; ++i) {
    std::string s = {static_cast<char>('A' + i % 26), static_cast<char>('A' + i / 26 % 26), static_cast<char>('A' + i / 676)};
    s.resize(width, 'x');
    distinct.push_back(std::move(s));
  }
  std::vector<ArrayRef> chunks;
  for (uint64_t at = 0; at < 1'000'000; at += 8192) {
    auto builder = VarBinViewBuilder::with_capacity(DType::utf8(Nullability::NonNullable), 8192);
    for (uint64_t i = at; i < std::min<uint64_t>(at + 8192, 1'000'000); ++i) {
      builder->append_value(std::string_view(distinct[(i * 2654435761u >> 7) % 300]));
    }
    chunks.push_back(builder->finish());
  }
  return chunks;
}

void encode_chunks(benchmark::State& state, const std::vector<ArrayRef>& chunks) {
  ExecutionCtx ctx(array_library_session());
  uint64_t rows = 0;
  for (auto _ : state) {
    std::unique_ptr<DictBuilder> builder = new_dict_builder(chunks.front(), {1 << 20, 65535});
    for (const ArrayRef& chunk : chunks) {
      TarnelResult<ArrayRef> codes = builder->encode(chunk, ctx);
      benchmark::DoNotOptimize(codes);
      rows += chunk.len();
    }
  }
  state.counters["ns_per_row"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DictCodesShort(benchmark::State& state) {
  static const std::vector<ArrayRef> chunks = dict_chunks(3);
  encode_chunks(state, chunks);
}
BENCHMARK(BM_DictCodesShort)->Unit(benchmark::kMillisecond);

void BM_DictCodesLong(benchmark::State& state) {
  static const std::vector<ArrayRef> chunks = dict_chunks(20);
  encode_chunks(state, chunks);
}
BENCHMARK(BM_DictCodesLong)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnel
