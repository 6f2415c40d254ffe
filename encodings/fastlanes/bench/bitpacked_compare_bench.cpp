// Compare and between on bit-packed columns of 16M values, all in one run,
// next to comparing the already decoded column with the primitive kernel
// (Decoded, the baseline measured beside them):
// - CompareLt/<bits>/<patched>: x < c on u32 at 12 bits or u64 at 20 bits,
//   without patches or with 0.1% wide values kept as patches;
// - CompareEq/12/<patched>: x == c, same u32 column;
// - CompareLtOffset: x < c on the u32 column sliced at row 100, so every
//   block's bits land off word boundaries;
// - Between/<patched>: c1 <= x < c2 on the u32 column.
// Goal: every packed figure at most the Decoded one of its column.
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/scalar_fn/fns/between/between.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare_kernels.hpp>
#include <tarnel/testing/family_session.hpp>

#include "tarnel/fastlanes/bitpacked.hpp"
#include "tarnel/fastlanes/fastlanes_plugin.hpp"

namespace tarnel::fastlanes {
namespace {

constexpr size_t kRows = size_t{1} << 24;

const TarnelSession& session() { return test::shared_family_session<add_fastlanes_session_parts>(); }

template <class T>
struct Column {
  PrimitiveArray decoded;
  ArrayRef packed;
};

// Values below 2^bits, and with patches one in a thousand far wider.
template <class T>
const Column<T>& column(unsigned bits, bool patched) {
  static std::vector<std::unique_ptr<Column<T>>> made(2 * 65);
  std::unique_ptr<Column<T>>& slot = made[2 * bits + (patched ? 1 : 0)];
  if (!slot) {
    std::mt19937_64 rng(bits * 2 + (patched ? 1 : 0));
    std::vector<T> values(kRows);
    const uint64_t range = uint64_t{1} << bits;
    for (T& v : values) v = static_cast<T>(patched && rng() % 1000 == 0 ? rng() : rng() % range);
    ExecutionCtx ctx(session());
    PrimitiveArray decoded = PrimitiveArray::from_values(std::span<const T>(values), Validity::non_nullable());
    ArrayRef packed = bitpack_encode(decoded, static_cast<uint8_t>(bits), std::nullopt, ctx).value();
    slot = std::make_unique<Column<T>>(Column<T>{std::move(decoded), std::move(packed)});
  }
  return *slot;
}

ArrayRef constant_of(uint64_t value, PType ptype) {
  return match_each_unsigned_integer_ptype(ptype, [&]<class U>() {
    return ConstantArray::make(Scalar::primitive(static_cast<U>(value), Nullability::NonNullable), kRows);
  });
}

template <class T>
void CompareLt(benchmark::State& state) {
  const Column<T>& c = column<T>(static_cast<unsigned>(state.range(0)), state.range(1) != 0);
  ExecutionCtx ctx(session());
  const BitPackedArray array = *BitPackedArray::from_array(c.packed);
  const T threshold = static_cast<T>(uint64_t{1} << (state.range(0) - 1));
  const ArrayRef constant = constant_of(threshold, ptype_of<T>);
  for (auto _ : state) benchmark::DoNotOptimize(bitpacked_compare(array, constant, CompareOperator::Lt, ctx).value());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

template <class T>
void CompareLtDecoded(benchmark::State& state) {
  const Column<T>& c = column<T>(static_cast<unsigned>(state.range(0)), state.range(1) != 0);
  const T threshold = static_cast<T>(uint64_t{1} << (state.range(0) - 1));
  for (auto _ : state) {
    benchmark::DoNotOptimize(compare_values_scalar<T>(c.decoded.template as_slice<T>(), threshold, CompareOperator::Lt));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

void CompareEq(benchmark::State& state) {
  const Column<uint32_t>& c = column<uint32_t>(12, state.range(0) != 0);
  ExecutionCtx ctx(session());
  const BitPackedArray array = *BitPackedArray::from_array(c.packed);
  const ArrayRef constant = constant_of(77, PType::U32);
  for (auto _ : state) benchmark::DoNotOptimize(bitpacked_compare(array, constant, CompareOperator::Eq, ctx).value());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

void CompareLtOffset(benchmark::State& state) {
  ExecutionCtx ctx(session());
  const ArrayRef sliced =
      bitpacked_slice(*BitPackedArray::from_array(column<uint32_t>(12, false).packed), 100, kRows, ctx).value();
  const BitPackedArray array = *BitPackedArray::from_array(sliced);
  const ArrayRef constant = constant_of(2048, PType::U32);
  for (auto _ : state) benchmark::DoNotOptimize(bitpacked_compare(array, constant, CompareOperator::Lt, ctx).value());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (kRows - 100)));
}

void Between(benchmark::State& state) {
  const Column<uint32_t>& c = column<uint32_t>(12, state.range(0) != 0);
  ExecutionCtx ctx(session());
  const BitPackedArray array = *BitPackedArray::from_array(c.packed);
  const ArrayRef lower = constant_of(1000, PType::U32);
  const ArrayRef upper = constant_of(3000, PType::U32);
  const BetweenOptions options{.lower_strict = Strictness::NonStrict, .upper_strict = Strictness::Strict};
  for (auto _ : state) benchmark::DoNotOptimize(bitpacked_between(array, lower, upper, options, ctx).value());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

BENCHMARK(CompareLt<uint32_t>)->ArgsProduct({{12}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(CompareLtDecoded<uint32_t>)->ArgsProduct({{12}, {0}})->Unit(benchmark::kMillisecond);
BENCHMARK(CompareLt<uint64_t>)->ArgsProduct({{20}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(CompareLtDecoded<uint64_t>)->ArgsProduct({{20}, {0}})->Unit(benchmark::kMillisecond);
BENCHMARK(CompareEq)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(CompareLtOffset)->Unit(benchmark::kMillisecond);
BENCHMARK(Between)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnel::fastlanes
