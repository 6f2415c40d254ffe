// Computing on packed data against decoding first, all in one run, over
// 16M u32 values of 12 bits with 0.1% wide values kept as patches:
// - CompareLt/Packed: x < c on the packed blocks, against
//   CompareLt/DecodeThenCompare (goal: >= 2x faster) and
//   CompareLt/Decoded, comparing the already decoded column (goal: >= 1.5x);
// - Take/Packed: 1,000 random rows, against Take/DecodeThenTake (>= 20x);
// - Filter/Packed: a 1% mask, against Filter/DecodeThenFilter (>= 3x).
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare_kernels.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/mask/mask.hpp>
#include <tarnel/testing/family_session.hpp>

#include "tarnel/fastlanes/bitpacked.hpp"
#include "tarnel/fastlanes/fastlanes_plugin.hpp"
#include "packed_column.hpp"

namespace tarnel::fastlanes {
namespace {

// 16,777,216 rows, exactly 16,384 blocks of 1024. At 12 bits a block packs into 1536 bytes, so the
// packed values take 24 MiB against 64 MiB decoded, before patches.
constexpr size_t kRows = size_t{1} << 24;
// Half of the 12-bit range, so about half the rows pass.
constexpr uint32_t kConstant = 2048;

const TarnelSession& session() { return test::shared_family_session<add_fastlanes_session_parts>(); }

// Built on the first call and kept for the whole run, so every benchmark reads the same column.
// Callers reach it before their timed loop, which keeps the build out of the figures.
const PackedColumn& data() {
  static const PackedColumn d = packed_column<uint32_t>(session(), kRows, 1, 12, [](auto& rng) {
    // About 16,800 rows keep the low 32 bits of a full draw. Nearly all of those need more than 12
    // bits and become patches; the other rows stay within 0..4095.
    return rng() % 1000 == 0 ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng() % 4096);
  });
  return d;
}

void CompareLtPacked(benchmark::State& state) {
  ExecutionCtx ctx(session());
  const BitPackedArray array = *BitPackedArray::from_array(data().packed);
  // Must stay a non-null u32 like the column: for another type bitpacked_compare declines with an
  // empty optional, which `.value()` on the result lets through, and the loop would time the
  // refusal.
  const ArrayRef constant = ConstantArray::make(Scalar::primitive(kConstant, Nullability::NonNullable), kRows);
  for (auto _ : state) benchmark::DoNotOptimize(bitpacked_compare(array, constant, CompareOperator::Lt, ctx).value());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

void CompareLtDecodeThenCompare(benchmark::State& state) {
  ExecutionCtx ctx(session());
  const BitPackedArray array = *BitPackedArray::from_array(data().packed);
  for (auto _ : state) {
    // Decoded anew in each iteration, so the figure covers unpacking and patching as well as the
    // comparison.
    const PrimitiveArray decoded = unpack_to_primitive(array, ctx).value();
    benchmark::DoNotOptimize(compare_values_scalar<uint32_t>(decoded.as_slice<uint32_t>(), kConstant, CompareOperator::Lt));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

void CompareLtDecoded(benchmark::State& state) {
  const PrimitiveArray& decoded = data().decoded;
  for (auto _ : state) {
    benchmark::DoNotOptimize(compare_values_scalar<uint32_t>(decoded.as_slice<uint32_t>(), kConstant, CompareOperator::Lt));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

// The fixed seed gives both Take benchmarks the same rows, unsorted and possibly repeated. 1,000
// indices are far below one per eight rows, the point past which bitpacked_take decodes the whole
// array first.
ArrayRef random_indices() {
  std::mt19937_64 rng(2);
  std::vector<uint64_t> at(1000);
  // The modulo keeps each index below the length, as bitpacked_take requires.
  for (uint64_t& i : at) i = rng() % kRows;
  return PrimitiveArray::from_values(std::span<const uint64_t>(at), Validity::non_nullable()).into_array();
}

void TakePacked(benchmark::State& state) {
  ExecutionCtx ctx(session());
  const BitPackedArray array = *BitPackedArray::from_array(data().packed);
  const ArrayRef indices = random_indices();
  for (auto _ : state) benchmark::DoNotOptimize(bitpacked_take(array, indices, ctx).value());
}

void TakeDecodeThenTake(benchmark::State& state) {
  ExecutionCtx ctx(session());
  const BitPackedArray array = *BitPackedArray::from_array(data().packed);
  const ArrayRef indices = random_indices();
  for (auto _ : state) {
    const PrimitiveArray decoded = unpack_to_primitive(array, ctx).value();
    // Executing to canonical form brings any work that take leaves deferred into the timing.
    benchmark::DoNotOptimize(Canonical::execute(decoded.take(indices, ctx).value(), ctx).value());
  }
}

// Keeps about 168,000 rows, the same ones for both Filter benchmarks. The density must stay under
// 7.5%, above which bitpacked_filter declines 32-bit values and FilterPacked would time no
// filtering.
Mask one_percent() {
  std::mt19937_64 rng(3);
  std::vector<uint64_t> rows;
  for (uint64_t i = 0; i < kRows; ++i) {
    // Rows are visited in order, so the indices are ascending and distinct.
    if (rng() % 100 == 0) rows.push_back(i);
  }
  return Mask::from_indices(kRows, std::move(rows));
}

void FilterPacked(benchmark::State& state) {
  ExecutionCtx ctx(session());
  const BitPackedArray array = *BitPackedArray::from_array(data().packed);
  const Mask mask = one_percent();
  for (auto _ : state) benchmark::DoNotOptimize(bitpacked_filter(array, mask, ctx).value());
}

void FilterDecodeThenFilter(benchmark::State& state) {
  ExecutionCtx ctx(session());
  const BitPackedArray array = *BitPackedArray::from_array(data().packed);
  const Mask mask = one_percent();
  for (auto _ : state) {
    const PrimitiveArray decoded = unpack_to_primitive(array, ctx).value();
    benchmark::DoNotOptimize(Canonical::execute(decoded.array().filter(mask).value(), ctx).value());
  }
}

BENCHMARK(CompareLtPacked)->Unit(benchmark::kMillisecond);
BENCHMARK(CompareLtDecodeThenCompare)->Unit(benchmark::kMillisecond);
BENCHMARK(CompareLtDecoded)->Unit(benchmark::kMillisecond);
// Benchmarks compared with each other share a unit, so their times can be read side by side.
BENCHMARK(TakePacked)->Unit(benchmark::kMicrosecond);
BENCHMARK(TakeDecodeThenTake)->Unit(benchmark::kMicrosecond);
BENCHMARK(FilterPacked)->Unit(benchmark::kMicrosecond);
BENCHMARK(FilterDecodeThenFilter)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnel::fastlanes
