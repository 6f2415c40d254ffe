// Packing byte-bools into bits, in bytes of input per second, beside a memcpy
// of the input measured in the same run (goal: at least as fast).
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include <tarnel/array/validity/validity.hpp>
#include <tarnel/buffer/buffer_mut.hpp>

#include "tarnel/bytebool/bytebool.hpp"

namespace tarnel::bytebool {
namespace {

constexpr uint64_t kRows = 16'000'000;

std::vector<uint8_t> bytes() {
  std::vector<uint8_t> out(kRows);
  for (uint64_t i = 0; i < kRows; ++i) out[i] = static_cast<uint8_t>((i * 2654435761U >> 7) & 1U);
  return out;
}

void BM_BytesToBits(benchmark::State& state) {
  const ArrayRef array = ByteBoolArray::make(
      BufferHandle(BufferMut<uint8_t>::copy_from(std::span<const uint8_t>(bytes())).freeze()), Validity::non_nullable());
  const ByteBoolArray view = *ByteBoolArray::from_array(array);
  for (auto _ : state) benchmark::DoNotOptimize(bytes_to_bits(view));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

void BM_MemcpyInputBaseline(benchmark::State& state) {
  const std::vector<uint8_t> source = bytes();
  for (auto _ : state) {
    BufferMut<uint8_t> out = BufferMut<uint8_t>::with_capacity(kRows);
    std::memcpy(out.spare_capacity().data(), source.data(), kRows);
    out.set_len(kRows);
    benchmark::DoNotOptimize(std::move(out).freeze());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

BENCHMARK(BM_BytesToBits);
BENCHMARK(BM_MemcpyInputBaseline);

}  // namespace
}  // namespace tarnel::bytebool
