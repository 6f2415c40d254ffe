// Row selections of 1M strings held as views, half inlined (at most 12
// bytes) and half long, in random order: filter at densities 0.01 and 0.5,
// take of 100k random rows, and comparison with a constant, each through the
// public API and executed to canonical, next to the hand-written loop over
// the views. Everything is charged per input row ("time_per_row").
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "per_row.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {
namespace {

// A power of two and a multiple of 64: the masks fill 16,384 whole words, so BM_FilterStringsLoop
// needs no code for a partial last word.
constexpr uint64_t kRows = uint64_t{1} << 20;
constexpr uint64_t kTaken = 100000;
// Shares its first 18 bytes with every long value, so equality reads past the prefix.
constexpr std::string_view kLongConstant = "a-long-value-text-0000524288";

// Built once from a fixed seed and shared, so the library calls and the hand-written loops see the
// same strings in the same order.
const VarBinViewArray& strings() {
  static const VarBinViewArray array = [] {
    std::mt19937_64 rng(11);
    std::vector<std::string> text(kRows);
    for (uint64_t i = 0; i < kRows; ++i) {
      const std::string number = std::to_string(rng() % kRows);
      // Numbers lie below 1,048,576 and have at most 7 digits. A short value is thus at most 8
      // bytes and inlined; a long one is 18 bytes of prefix plus 10 zero-padded digits, 28 bytes.
      // 524288 gives exactly `kLongConstant`.
      text[i] = (rng() & 1) ? "s" + number : "a-long-value-text-" + std::string(10 - number.size(), '0') + number;
    }
    // These views point into `text`, which must neither be resized nor destroyed before
    // `from_values` returns.
    std::vector<std::optional<std::string_view>> values(text.begin(), text.end());
    return VarBinViewArray::from_values(values, DType::utf8(Nullability::NonNullable));
  }();
  return array;
}

// The same length, density and seed give the same bits, which is how BM_FilterStrings and its loop
// come to select identical rows.
BitBuffer random_bits(uint64_t len, double density, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::bernoulli_distribution coin(density);
  BitBufferMut bits = BitBufferMut::with_capacity(len);
  for (uint64_t i = 0; i < len; ++i) bits.append(coin(rng));
  return std::move(bits).freeze();
}

// Benchmark arguments are integers, so the density travels in thousandths: 10 stands for 0.01 and
// 500 for 0.5.
double density(const benchmark::State& state) { return static_cast<double>(state.range(0)) / 1000.0; }

// `SkipWithError` does not leave the timed loop by itself, so callers return right after calling
// this.
void fail(benchmark::State& state, const TarnelError& error) { state.SkipWithError(error.to_string().c_str()); }

// ---- filter ----------------------------------------------------------------

void BM_FilterStrings(benchmark::State& state) {
  const ArrayRef array = strings().array();
  const BitBuffer bits = random_bits(kRows, density(state), 1);
  ExecutionCtx ctx(array_library_session());
  for (auto _ : state) {
    const Mask mask = Mask::from_buffer(bits);  // fresh: no positions kept from the last round
    TarnelResult<ArrayRef> kept = array.filter(mask);
    // `filter` may answer with an array that still has work pending. Executing it to canonical
    // puts that work inside the timing, and an error from either step reaches the check below.
    if (kept.ok()) kept = execute_until_canonical(std::move(kept).value(), ctx);
    if (!kept.ok()) return fail(state, kept.error());
    benchmark::DoNotOptimize(kept->len());
  }
  bench::report_time_per_row(state, kRows);
}

// The views at the set bits copied out; the data buffers stay shared.
void BM_FilterStringsLoop(benchmark::State& state) {
  const std::span<const BinaryView> views = strings().views();
  const BitBuffer bits = random_bits(kRows, density(state), 1);
  // Counted before timing, and exact, so the output array has room for precisely the rows the loop
  // writes.
  const uint64_t kept = bits.true_count();
  for (auto _ : state) {
    std::unique_ptr<BinaryView[]> out(new BinaryView[kept]);
    const BitChunks words = bits.chunks();
    uint64_t k = 0;
    for (uint64_t w = 0; w < words.num_words(); ++w) {
      // Visits set bits from lowest to highest: `countr_zero` finds one and `word & (word - 1)`
      // clears it. For word 2 holding 0b10100 it copies rows 130 and 132, then stops. The cost
      // follows the number of kept rows, plus one test per word.
      for (uint64_t word = words.word(w); word != 0; word &= word - 1) {
        out[k++] = views[w * 64 + static_cast<uint64_t>(std::countr_zero(word))];
      }
    }
    benchmark::DoNotOptimize(out.get());
  }
  bench::report_time_per_row(state, kRows);
}

// ---- take --------------------------------------------------------------------

const std::vector<uint32_t>& take_positions() {
  static const std::vector<uint32_t> positions = [] {
    std::mt19937_64 rng(12);
    std::vector<uint32_t> p(kTaken);
    // Drawn independently, so positions are unsorted and may repeat. They stay below `kRows`,
    // which keeps the unchecked indexing in BM_TakeStringsLoop within the views.
    for (uint32_t& i : p) i = static_cast<uint32_t>(rng() % kRows);
    return p;
  }();
  return positions;
}

void BM_TakeStrings(benchmark::State& state) {
  const ArrayRef array = strings().array();
  const ArrayRef indices =
      PrimitiveArray::from_values<uint32_t>(std::span<const uint32_t>(take_positions()), Validity::non_nullable())
          .into_array();
  ExecutionCtx ctx(array_library_session());
  for (auto _ : state) {
    TarnelResult<ArrayRef> taken = array.take(indices);
    // Without this step the timing would cover building the lazy result, and not the gathering of
    // the strings.
    if (taken.ok()) taken = execute_until_canonical(std::move(taken).value(), ctx);
    if (!taken.ok()) return fail(state, taken.error());
    benchmark::DoNotOptimize(taken->len());
  }
  // Divided by the 100,000 rows taken, not by the 1M rows they are drawn from; the three take
  // benchmarks agree on this.
  bench::report_time_per_row(state, kTaken);
}

// The view kernel alone, without the lazy dictionary around it.
void BM_TakeStringsKernel(benchmark::State& state) {
  const ArrayRef indices =
      PrimitiveArray::from_values<uint32_t>(std::span<const uint32_t>(take_positions()), Validity::non_nullable())
          .into_array();
  ExecutionCtx ctx(array_library_session());
  for (auto _ : state) {
    // This overload takes an execution context and returns a view array directly, so no separate
    // execution follows.
    TarnelResult<VarBinViewArray> taken = strings().take(indices, ctx);
    if (!taken.ok()) return fail(state, taken.error());
    benchmark::DoNotOptimize(taken->len());
  }
  bench::report_time_per_row(state, kTaken);
}

// The floor for a take: one view copied per position, with the string bytes left where they are.
void BM_TakeStringsLoop(benchmark::State& state) {
  const std::span<const BinaryView> views = strings().views();
  const std::vector<uint32_t>& positions = take_positions();
  for (auto _ : state) {
    std::unique_ptr<BinaryView[]> out(new BinaryView[kTaken]);
    for (uint64_t i = 0; i < kTaken; ++i) out[i] = views[positions[i]];
    benchmark::DoNotOptimize(out.get());
  }
  bench::report_time_per_row(state, kTaken);
}

// ---- comparison with a constant --------------------------------------------------

// range(0): 0 for equality with a long value, 1 for less-than a short one.
Operator compare_op(const benchmark::State& state) { return state.range(0) == 0 ? Operator::Eq : Operator::Lt; }
// Long values start with 'a' and sort before "s5", as do short ones whose first digit is 0 to 4.
// So "s499999" is less, while "s5" and "s51" are not.
std::string_view compare_constant(const benchmark::State& state) {
  return state.range(0) == 0 ? kLongConstant : std::string_view("s5");
}

void BM_CompareStrings(benchmark::State& state) {
  const ArrayRef array = strings().array();
  // A constant stands for a whole column here, so it gets the same length as the strings.
  const ArrayRef constant = ConstantArray::make(Scalar::from_str(compare_constant(state)), kRows);
  ExecutionCtx ctx(array_library_session());
  for (auto _ : state) {
    TarnelResult<ArrayRef> result = binary_array(array, constant, compare_op(state));
    // As with the filter, the comparison counts only once its result has been computed.
    if (result.ok()) result = execute_until_canonical(std::move(result).value(), ctx);
    if (!result.ok()) return fail(state, result.error());
    benchmark::DoNotOptimize(result->len());
  }
  bench::report_time_per_row(state, kRows);
}

// Each value's bytes found from its view and compared with memcmp; one bit per row.
void BM_CompareStringsLoop(benchmark::State& state) {
  const VarBinViewArray& array = strings();
  const std::span<const BinaryView> views = array.views();
  const std::string_view constant = compare_constant(state);
  const bool eq = state.range(0) == 0;
  std::vector<const uint8_t*> data;
  // The buffer addresses are looked up once, before timing, so a long value costs one table access
  // and an addition. The array is static and keeps the buffers alive.
  for (size_t b = 0; b < array.data().nbuffers(); ++b) data.push_back(array.data().buffer(b).data());
  for (auto _ : state) {
    BitBufferMut out = BitBufferMut::with_capacity(kRows);
    for (const BinaryView& v : views) {
      // An inlined value's bytes sit inside the view itself; a longer one is found by buffer index
      // and offset. Reading the wrong form would treat text as an address.
      const uint8_t* bytes = v.is_inlined() ? v.inlined().data() : data[v.buffer_index()] + v.offset();
      const std::string_view value(reinterpret_cast<const char*>(bytes), v.len());
      // Equality of string views checks the lengths first, so the short values are rejected
      // without touching their bytes. Less-than compares bytes as unsigned, and a value that is a
      // prefix of the other sorts first.
      out.append(eq ? value == constant : value < constant);
    }
    benchmark::DoNotOptimize(std::move(out).freeze());
  }
  bench::report_time_per_row(state, kRows);
}

// Density in per mille.
BENCHMARK(BM_FilterStrings)->Arg(10)->Arg(500)->Unit(benchmark::kMicrosecond);
// Must use the same arguments as BM_FilterStrings, since the densities select the masks being
// compared.
BENCHMARK(BM_FilterStringsLoop)->Arg(10)->Arg(500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TakeStrings)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TakeStringsKernel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TakeStringsLoop)->Unit(benchmark::kMicrosecond);
// The argument picks operator and constant together: 0 is equality with the long value, 1 is
// less-than "s5".
BENCHMARK(BM_CompareStrings)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompareStringsLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnel
