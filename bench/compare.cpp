// Comparison kernels: integers and floats against an array and against a
// constant, and the whole operator through a lazy binary array.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare_kernels.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"

namespace tarnel {
namespace {

// Times the comparison kernels directly on plain vectors, then the greater-than operator through a
// lazy binary array run by the executor, and last a 16M-row kernel run beside a row-by-row loop
// with the same predicate. Inputs come from fixed seeds, so repeated runs compare the same rows.
// They lie in 0 to 999 before the cast to T, which puts the constant 500 in the middle: about half
// the rows pass. For uint8_t the cast wraps modulo 256, so 999 becomes 231.
template <class T>
std::vector<T> random_values(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<T> out(n);
  for (T& v : out) v = static_cast<T>(rng() % 1000);
  return out;
}

template <class T>
void BM_CompareArrays(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  // The seeds must differ: with one seed both columns would be equal and Lt would be false in
  // every row.
  const std::vector<T> a = random_values<T>(n, 1), b = random_values<T>(n, 2);
  for (auto _ : state) benchmark::DoNotOptimize(compare_values<T>(a, b, CompareOperator::Lt));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

template <class T>
void BM_CompareConstant(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<T> a = random_values<T>(n, 1);
  // T(500) has to fit in T; int64_t and float, the types registered below, both hold it exactly.
  for (auto _ : state) benchmark::DoNotOptimize(compare_values_scalar<T>(a, T(500), CompareOperator::Gte));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_BinaryArrayGtConstant(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<int32_t> a = random_values<int32_t>(n, 3);
  const ArrayRef values = PrimitiveArray::from_values<int32_t>(a, Validity::non_nullable()).into_array();
  ExecutionCtx ctx(array_library_session());
  for (auto _ : state) {
    // The lazy array is moved into the execution, so a new one is built each round and its
    // construction is part of the time. The constant is given n rows to match the column's length.
    ArrayRef lazy = binary_array(values, ConstantArray::make(Scalar::from_i32(500), n), Operator::Gt).value();
    benchmark::DoNotOptimize(execute_until_canonical(std::move(lazy), ctx).value());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

// 16M i64 against a constant into a bit buffer, and the baseline of a
// plain loop appending one bool per row to a bit buffer, in one run (goal:
// the kernel >= 4x faster).
constexpr size_t kRatioRows = size_t{1} << 24;

const std::vector<int64_t>& ratio_values() {
  // 2^24 values of 8 bytes, 128 MiB, generated on the first call and then shared, so the kernel
  // and the loop compare the same rows.
  static const std::vector<int64_t> v = random_values<int64_t>(kRatioRows, 4);
  return v;
}

void BM_CompareConstantBitsI64(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(compare_values_scalar<int64_t>(ratio_values(), 500, CompareOperator::Lt));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRatioRows));
}

void BM_CompareConstantBoolLoopI64(benchmark::State& state) {
  const std::vector<int64_t>& a = ratio_values();
  for (auto _ : state) {
    // freeze() consumes the builder, so each round starts a new one, with room for all rows
    // requested up front.
    BitBufferMut out = BitBufferMut::with_capacity(kRatioRows);
    for (size_t i = 0; i < kRatioRows; ++i) out.append(a[i] < 500);
    benchmark::DoNotOptimize(std::move(out).freeze());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRatioRows));
}

BENCHMARK(BM_CompareConstantBitsI64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompareConstantBoolLoopI64)->Unit(benchmark::kMillisecond);
// The argument arrives as state.range(0). At 65,536 rows an int32_t input takes 256 KiB, a uint8_t
// one 64 KiB and a double one 512 KiB.
BENCHMARK(BM_CompareArrays<int32_t>)->Arg(65536);
BENCHMARK(BM_CompareArrays<uint8_t>)->Arg(65536);
BENCHMARK(BM_CompareArrays<double>)->Arg(65536);
BENCHMARK(BM_CompareConstant<int64_t>)->Arg(65536);
BENCHMARK(BM_CompareConstant<float>)->Arg(65536);
BENCHMARK(BM_BinaryArrayGtConstant)->Arg(65536);

}  // namespace
}  // namespace tarnel
