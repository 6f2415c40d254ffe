// FastLanes kernels and encodings next to their baselines, in one run:
// - Unpack/<bits>/<width>/<build>: unpacking 64K values, against Memcpy/<bits>
//   of the same output (goal: dispatched <= 1.5x memcpy, <= 1.0x for 8- and
//   16-bit values at widths up to half the type; portable <= 2.5x);
// - UnpackLarge/<bits>/<width>: unpacking a 16M-value column, against
//   MemcpyLarge/<bits> of the same output (same goal);
// - ForUnpack/<bits>/<width> against UnpackThenAdd (goal: >= 1.3x faster);
// - Column/<name>/<codec>: frame of reference + bit-packing against zstd
//   level 3 on the raw column; the "ratio" counter is raw bytes over encoded
//   bytes (goal: >= 1.25x zstd's where the values fit the width), the time is
//   the decoding (goal: >= 5x faster than ZSTD_decompress).
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/testing/family_session.hpp>

#include "tarnel/fastlanes/bitpacked.hpp"
#include "tarnel/fastlanes/fastlanes_plugin.hpp"
#include "tarnel/fastlanes/fl_kernels.hpp"
#include "tarnel/fastlanes/for.hpp"

namespace tarnel::fastlanes {
namespace {

// 64 blocks: the working set stays in the L2 cache, so the figures compare
// the kernels with memcpy rather than two ways of waiting for memory.
constexpr size_t kValues = 1 << 16;
constexpr size_t kBlocks = kValues / FL_CHUNK_SIZE;

const TarnelSession& session() { return test::shared_family_session<add_fastlanes_session_parts>(); }

template <class T>
std::vector<T> packed_blocks(unsigned width) {
  std::mt19937_64 rng(width);
  std::vector<T> values(FL_CHUNK_SIZE);
  std::vector<T> packed(kBlocks * fl_packed_words<T>(width));
  for (size_t b = 0; b < kBlocks; ++b) {
    for (T& v : values) v = static_cast<T>(rng());
    fl_kernels().of<T>().pack(width, values.data(), packed.data() + b * fl_packed_words<T>(width));
  }
  return packed;
}

const FlKernels& build_of(int64_t index) { return index == 0 ? fl_kernels() : fl_kernels_portable(); }

template <class T>
void Unpack(benchmark::State& state) {
  const unsigned width = static_cast<unsigned>(state.range(0));
  const FlTypedKernels<T>& k = build_of(state.range(1)).template of<T>();
  const std::vector<T> packed = packed_blocks<T>(width);
  std::vector<T> out(kValues);
  for (auto _ : state) {
    for (size_t b = 0; b < kBlocks; ++b) k.unpack(width, packed.data() + b * fl_packed_words<T>(width), out.data() + b * FL_CHUNK_SIZE);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
  state.SetLabel(std::string(build_of(state.range(1)).name));
}

template <class T>
void Memcpy(benchmark::State& state) {
  const std::vector<T> in(kValues, T{1});
  std::vector<T> out(kValues);
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), kValues * sizeof(T));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
}

template <class T>
void ForUnpack(benchmark::State& state) {
  const unsigned width = static_cast<unsigned>(state.range(0));
  const FlTypedKernels<T>& k = fl_kernels().of<T>();
  const std::vector<T> packed = packed_blocks<T>(width);
  std::vector<T> out(kValues);
  for (auto _ : state) {
    for (size_t b = 0; b < kBlocks; ++b) {
      k.unpack_for(width, packed.data() + b * fl_packed_words<T>(width), T{1000}, out.data() + b * FL_CHUNK_SIZE);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
}

// The unfused baseline: every value unpacked, then a second pass adds the reference.
template <class T>
void UnpackThenAdd(benchmark::State& state) {
  const unsigned width = static_cast<unsigned>(state.range(0));
  const FlTypedKernels<T>& k = fl_kernels().of<T>();
  const std::vector<T> packed = packed_blocks<T>(width);
  std::vector<T> out(kValues);
  for (auto _ : state) {
    for (size_t b = 0; b < kBlocks; ++b) k.unpack(width, packed.data() + b * fl_packed_words<T>(width), out.data() + b * FL_CHUNK_SIZE);
    for (T& v : out) v = static_cast<T>(v + T{1000});
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
}

void unpack_args(benchmark::internal::Benchmark* b, unsigned bits) {
  for (int64_t build : {0, 1}) {
    for (unsigned w : {1U, 3U, bits / 4, bits / 2, bits - 1}) b->Args({w, build});
  }
}

BENCHMARK(Memcpy<uint8_t>);
BENCHMARK(Unpack<uint8_t>)->Apply([](auto* b) { unpack_args(b, 8); });
BENCHMARK(Memcpy<uint16_t>);
BENCHMARK(Unpack<uint16_t>)->Apply([](auto* b) { unpack_args(b, 16); });
BENCHMARK(Memcpy<uint32_t>);
BENCHMARK(Unpack<uint32_t>)->Apply([](auto* b) { unpack_args(b, 32); });
BENCHMARK(Memcpy<uint64_t>);
BENCHMARK(Unpack<uint64_t>)->Apply([](auto* b) { unpack_args(b, 64); });
// ---- Large columns: 16M values, far past the caches -------------------------------------

constexpr size_t kLargeValues = size_t{1} << 24;

// Every block of a 16M-value column unpacked into an output written before
// (so page faults stay out of the figure), each block different.
template <class T>
void UnpackLarge(benchmark::State& state) {
  const unsigned width = static_cast<unsigned>(state.range(0));
  const size_t words = fl_packed_words<T>(width);
  std::vector<T> packed(kLargeValues / FL_CHUNK_SIZE * words);
  std::mt19937_64 rng(width);
  for (T& w : packed) w = static_cast<T>(rng());
  BufferMut<T> out = BufferMut<T>::full(T{1}, kLargeValues);  // starts on a cache line
  const FlTypedKernels<T>& k = fl_kernels().of<T>();
  const auto unpack = state.range(1) == 0 ? k.unpack : k.unpack_streamed;
  for (auto _ : state) {
    for (size_t b = 0; b < kLargeValues / FL_CHUNK_SIZE; ++b) unpack(width, packed.data() + b * words, out.data() + b * FL_CHUNK_SIZE);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kLargeValues));
  state.SetLabel(state.range(1) == 0 ? "cached stores" : "streamed stores");
}

template <class T>
void MemcpyLarge(benchmark::State& state) {
  const std::vector<T> in(kLargeValues, T{1});
  std::vector<T> out(kLargeValues, T{2});
  for (auto _ : state) {
    std::memcpy(out.data(), in.data(), kLargeValues * sizeof(T));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kLargeValues));
}

BENCHMARK(MemcpyLarge<uint64_t>)->Unit(benchmark::kMillisecond);
BENCHMARK(UnpackLarge<uint64_t>)->ArgsProduct({{8, 32, 48, 56, 63, 64}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(MemcpyLarge<uint32_t>)->Unit(benchmark::kMillisecond);
BENCHMARK(UnpackLarge<uint32_t>)->ArgsProduct({{12, 31}, {0, 1}})->Unit(benchmark::kMillisecond);

BENCHMARK(ForUnpack<uint32_t>)->Arg(5)->Arg(12);
BENCHMARK(UnpackThenAdd<uint32_t>)->Arg(5)->Arg(12);
BENCHMARK(ForUnpack<uint64_t>)->Arg(20);
BENCHMARK(UnpackThenAdd<uint64_t>)->Arg(20);

// ---- Columns: frame of reference + bit-packing against zstd -----------------------------

template <class T>
PrimitiveArray column(int64_t kind) {
  std::mt19937_64 rng(kind);
  std::vector<T> v(kValues);
  for (size_t i = 0; i < kValues; ++i) {
    switch (kind) {
      case 0: v[i] = static_cast<T>(1000 + rng() % 50); break;                   // small range
      case 1: v[i] = static_cast<T>(rng() % 4096); break;                        // 12-bit values
      case 2: v[i] = static_cast<T>(5000000 + i * 3 + rng() % 3); break;         // sorted id
      default: v[i] = static_cast<T>(rng() % 100 == 0 ? rng() : rng() % 256); break;  // 1% outliers
    }
  }
  return PrimitiveArray::from_values(std::span<const T>(v), Validity::non_nullable());
}

ArrayRef encode_column(const PrimitiveArray& values, ExecutionCtx& ctx) {
  const ArrayRef encoded = for_compress(values, ctx).value();
  const PrimitiveArray distances = to_primitive(FoRArray::from_array(encoded)->encoded(), ctx).value();
  const std::vector<uint64_t> histogram = bit_width_histogram(distances, ctx).value();
  const uint8_t width = choose_bit_width(distances.ptype(), histogram).value();
  const ArrayRef packed = bitpack_encode(distances, width, std::span<const uint64_t>(histogram), ctx).value();
  return FoRArray::try_new(packed, FoRArray::from_array(encoded)->reference()).value();
}

template <class T>
void ColumnFastLanes(benchmark::State& state) {
  ExecutionCtx ctx(session());
  const PrimitiveArray values = column<T>(state.range(0));
  const ArrayRef encoded = encode_column(values, ctx);
  for (auto _ : state) {
    Canonical decoded = Canonical::execute(encoded, ctx).value();
    benchmark::DoNotOptimize(decoded);
  }
  state.counters["ratio"] = static_cast<double>(kValues * sizeof(T)) / static_cast<double>(encoded.nbytes());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
}

template <class T>
void ColumnZstd(benchmark::State& state) {
  const PrimitiveArray values = column<T>(state.range(0));
  const std::span<const T> raw = values.as_slice<T>();
  std::vector<char> compressed(ZSTD_compressBound(raw.size_bytes()));
  const size_t size = ZSTD_compress(compressed.data(), compressed.size(), raw.data(), raw.size_bytes(), 3);
  std::vector<T> out(raw.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZSTD_decompress(out.data(), raw.size_bytes(), compressed.data(), size));
    benchmark::ClobberMemory();
  }
  state.counters["ratio"] = static_cast<double>(raw.size_bytes()) / static_cast<double>(size);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kValues));
}

// 0 small range (u32), 1 12-bit values (u32), 2 sorted id (i64), 3 1% outliers (u32).
BENCHMARK(ColumnFastLanes<uint32_t>)->Arg(0)->Arg(1)->Arg(3);
BENCHMARK(ColumnZstd<uint32_t>)->Arg(0)->Arg(1)->Arg(3);
BENCHMARK(ColumnFastLanes<int64_t>)->Arg(2);
BENCHMARK(ColumnZstd<int64_t>)->Arg(2);

}  // namespace
}  // namespace tarnel::fastlanes
