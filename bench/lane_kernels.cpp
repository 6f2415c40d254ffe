// Lane kernels of the casts: checked, masked, plain and in-place conversions
// and the decimal scaling, over 64K lanes whose values all fit the target.

#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include <tarnel/buffer/bit_buffer.hpp>
#include <tarnel/compute/lane_kernels/convert.hpp>
#include <tarnel/compute/lane_kernels/scaled.hpp>

namespace {

using namespace tarnel;
using namespace tarnel::lane_kernels;

// Inputs come from fixed seeds and are built before the timed loop, so a benchmark converts the
// same lanes in every run. The conversion benchmarks share fitting_values, the masked one adds
// half_set_mask, and the scaling one draws its own much wider values. Items processed counts
// lanes, so the rates of different type pairs can be compared directly.
constexpr size_t N = 1 << 16;

template <class F>
std::vector<F> fitting_values() {
  std::mt19937_64 rng(1);
  std::vector<F> values(N);
  for (F& v : values) {
    // Draws of 0 to 119 lie inside the range of uint8_t, the narrowest target below, and f16 holds
    // integers up to 2048 exactly. Wider draws could make the checked kernels meet a lane that
    // does not fit.
    const auto small = static_cast<int>(rng() % 120);
    if constexpr (std::is_same_v<F, f16>) v = f16::from_f32(static_cast<float>(small));
    else v = static_cast<F>(small);
  }
  return values;
}

BitBuffer half_set_mask() {
  std::mt19937_64 rng(2);
  // Chars are used because std::vector<bool> packs its bits and has no contiguous array to take a
  // span over. The remainder by 2 keeps each byte at 0 or 1.
  std::vector<char> bits(N);
  for (char& b : bits) b = static_cast<char>(rng() % 2);
  return BitBuffer::from_bools(std::span<const bool>(reinterpret_cast<const bool*>(bits.data()), N));
}

template <class F, class T>
void BM_try_convert_into(benchmark::State& state) {
  const std::vector<F> values = fitting_values<F>();
  std::vector<T> out(N);
  for (auto _ : state) {
    benchmark::DoNotOptimize(try_convert_into<F, T>(values, out));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * N));
}

template <class F, class T>
void BM_try_convert_into_masked(benchmark::State& state) {
  const std::vector<F> values = fitting_values<F>();
  const BitBuffer mask = half_set_mask();
  std::vector<T> out(N);
  for (auto _ : state) {
    benchmark::DoNotOptimize(try_convert_into_masked<F, T>(values, mask, out));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * N));
}

template <class F, class T>
void BM_convert_into(benchmark::State& state) {
  const std::vector<F> values = fitting_values<F>();
  std::vector<T> out(N);
  for (auto _ : state) {
    convert_into<F, T>(values, out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * N));
}

template <class F, class T>
void BM_try_convert_in_place(benchmark::State& state) {
  const std::vector<F> values = fitting_values<F>();
  // The copy happens once, outside the timing; from here on this one buffer is moved through both
  // sinks and back.
  BufferMut<F> scratch = BufferMut<F>::copy_from(values);
  for (auto _ : state) {
    // Converting fitting values back and forth keeps the buffer valid for the next round.
    ReinterpretSink<F, T> there(std::move(scratch));
    benchmark::DoNotOptimize(try_convert_in_place<F, T>(there));
    // The second sink takes over the storage the first one has just filled with T lanes, so the
    // first conversion must be finished before this line.
    ReinterpretSink<T, F> back(std::move(there).into_buffer().into_mut());
    benchmark::DoNotOptimize(try_convert_in_place<T, F>(back));
    // Each round starts by moving scratch away, so it has to be refilled here or the next round
    // would have no buffer to convert.
    scratch = std::move(back).into_buffer().into_mut();
  }
  // A round converts there and back, so it counts 2 * 65536 = 131072 lanes.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 2 * N));
}

template <class F>
void BM_scale_into_f64(benchmark::State& state) {
  std::mt19937_64 rng(3);
  std::vector<F> values(N);
  // The shift clears the top bit, so the int64_t and __int128 lanes are never negative. The
  // int32_t lanes keep only the low 32 bits and so take both signs.
  for (F& v : values) v = static_cast<F>(static_cast<int64_t>(rng() >> 1));
  std::vector<double> out(N);
  const double factor = 0.01;
  for (auto _ : state) {
    scale_into_f64<F>(values, out, factor);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * N));
}

BENCHMARK(BM_try_convert_into<int64_t, int32_t>);
BENCHMARK(BM_try_convert_into<uint32_t, uint8_t>);
BENCHMARK(BM_try_convert_into<int32_t, uint16_t>);
BENCHMARK(BM_try_convert_into<double, int32_t>);
BENCHMARK(BM_try_convert_into<float, uint8_t>);
BENCHMARK(BM_try_convert_into<double, int64_t>);
BENCHMARK(BM_try_convert_into<int64_t, double>);
BENCHMARK(BM_try_convert_into<f16, int32_t>);
BENCHMARK(BM_try_convert_into<int32_t, f16>);
BENCHMARK(BM_try_convert_into_masked<int64_t, int32_t>);
BENCHMARK(BM_try_convert_into_masked<double, int32_t>);
BENCHMARK(BM_convert_into<int64_t, int32_t>);
BENCHMARK(BM_convert_into<double, int32_t>);
BENCHMARK(BM_try_convert_in_place<int32_t, uint32_t>);
BENCHMARK(BM_try_convert_in_place<int32_t, float>);
BENCHMARK(BM_scale_into_f64<int32_t>);
BENCHMARK(BM_scale_into_f64<int64_t>);
BENCHMARK(BM_scale_into_f64<__int128>);

}  // namespace
