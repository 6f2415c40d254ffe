// Decoding a zig-zag column, in bytes of output per second, beside a memcpy
// of the same output size measured in the same run (goal: at least 0.8x).
// The child is a fresh primitive array each time, as when a compressed child
// has just been executed, so the decode runs in place.
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/buffer/buffer_mut.hpp>

#include "tarnel/zigzag/zigzag.hpp"

namespace tarnel::zigzag {
namespace {

constexpr uint64_t kRows = 4'000'000;

std::vector<uint32_t> images() {
  std::vector<uint32_t> out(kRows);
  for (uint64_t i = 0; i < kRows; ++i) out[i] = encode_value<int32_t>(static_cast<int32_t>(i * 2654435761U) >> 12);
  return out;
}

void BM_DecodeZigZagInPlace(benchmark::State& state) {
  const std::vector<uint32_t> source = images();
  for (auto _ : state) {
    state.PauseTiming();
    PrimitiveArray child =
        PrimitiveArray::from_buffer_mut(BufferMut<uint32_t>::copy_from(source), Validity::non_nullable());
    state.ResumeTiming();
    benchmark::DoNotOptimize(zigzag_decode(std::move(child)));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRows * sizeof(int32_t)));
}

void BM_DecodeZigZagShared(benchmark::State& state) {
  const PrimitiveArray child =
      PrimitiveArray::from_buffer_mut(BufferMut<uint32_t>::copy_from(images()), Validity::non_nullable());
  for (auto _ : state) benchmark::DoNotOptimize(zigzag_decode(child));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRows * sizeof(int32_t)));
}

void BM_DecodeMemcpyBaseline(benchmark::State& state) {
  const std::vector<uint32_t> source = images();
  for (auto _ : state) {
    BufferMut<uint32_t> out = BufferMut<uint32_t>::with_capacity(kRows);
    std::memcpy(out.spare_capacity().data(), source.data(), kRows * sizeof(uint32_t));
    out.set_len(kRows);
    benchmark::DoNotOptimize(std::move(out).freeze());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRows * sizeof(uint32_t)));
}

BENCHMARK(BM_DecodeZigZagInPlace);
BENCHMARK(BM_DecodeZigZagShared);
BENCHMARK(BM_DecodeMemcpyBaseline);

}  // namespace
}  // namespace tarnel::zigzag
