// A compare on a dictionary of 300 values over 16M codes packed at 9 bits,
// executed to its bits, all in one run:
// - Packed/<scattered>: the codes bit-packed, answered from the packed
//   blocks (one run of true codes, or answers scattered over the codes);
// - Decoded/<scattered>: the same codes already decoded, the baseline
//   measured beside them (the take of the answers at every code).
// Goal: every Packed figure below the Decoded one of its answers.
#include <numeric>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/testing/family_session.hpp>

#include "tarnel/fastlanes/bitpacked.hpp"
#include "tarnel/fastlanes/fastlanes_plugin.hpp"
#include "packed_column.hpp"

namespace tarnel::fastlanes {
namespace {

constexpr size_t kRows = size_t{1} << 24;
constexpr uint16_t kValues = 300;

const TarnelSession& session() { return test::shared_family_session<add_fastlanes_session_parts>(); }

struct Codes {
  ArrayRef packed;
  ArrayRef decoded;
};

const Codes& codes() {
  static const Codes made = [] {
    PackedColumn column = packed_column<uint16_t>(session(), kRows, 9, 9, [](auto& rng) { return rng() % kValues; });
    return Codes{std::move(column.packed), std::move(column.decoded).into_array()};
  }();
  return made;
}

// Values 0..299 in order (x < 150 is one run of codes) or shuffled (scattered).
ArrayRef dictionary(bool scattered) {
  std::vector<int32_t> values(kValues);
  std::iota(values.begin(), values.end(), 0);
  if (scattered) std::shuffle(values.begin(), values.end(), std::mt19937_64(3));
  return PrimitiveArray::from_values(std::span<const int32_t>(values), Validity::non_nullable()).into_array();
}

void run(benchmark::State& state, const ArrayRef& row_codes) {
  ExecutionCtx ctx(session());
  const ArrayRef values = dictionary(state.range(0) != 0);
  const ArrayRef threshold = ConstantArray::make(Scalar::primitive(int32_t{150}, Nullability::NonNullable), kRows);
  for (auto _ : state) {
    ArrayRef dict = DictArray::try_new(row_codes, values).value();
    ArrayRef compared = binary_array(std::move(dict), threshold, to_operator(CompareOperator::Lt)).value();
    benchmark::DoNotOptimize(execute_until_canonical(std::move(compared), ctx).value());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

void Packed(benchmark::State& state) { run(state, codes().packed); }
void Decoded(benchmark::State& state) { run(state, codes().decoded); }

BENCHMARK(Packed)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(Decoded)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnel::fastlanes

BENCHMARK_MAIN();
