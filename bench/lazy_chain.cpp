// A chain of lazy wrappers over 1M i32 rows (slice, then filter, then cast to
// i64) executed to canonical through the public handle API, next to the loops
// a programmer would write for the same result. Goal: the chain within 1.5x
// of the faster loop. All are charged per source row ("time_per_row").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "per_row.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {
namespace {

constexpr uint64_t kRows = uint64_t{1} << 20;
// The slice drops this many rows at each end.
constexpr uint64_t kTrim = 1000;
constexpr uint64_t kSliced = kRows - 2 * kTrim;

const std::vector<int32_t>& source() {
  static const std::vector<int32_t> values = [] {
    std::vector<int32_t> v(kRows);
    for (uint64_t i = 0; i < kRows; ++i) v[i] = static_cast<int32_t>(i * 2654435761u);
    return v;
  }();
  return values;
}

// The selection over the sliced rows; density in per mille.
BitBuffer selection(const benchmark::State& state) {
  std::mt19937_64 rng(7);
  std::bernoulli_distribution coin(static_cast<double>(state.range(0)) / 1000.0);
  BitBufferMut bits = BitBufferMut::with_capacity(kSliced);
  for (uint64_t i = 0; i < kSliced; ++i) bits.append(coin(rng));
  return std::move(bits).freeze();
}

TarnelResult<ArrayRef> run_chain(const ArrayRef& array, const Mask& mask, const DType& target, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef sliced, array.slice(kTrim, kRows - kTrim));
  TN_ASSIGN_OR_RETURN(ArrayRef filtered, sliced.filter(mask));
  TN_ASSIGN_OR_RETURN(ArrayRef cast, filtered.cast(target));
  return execute_until_canonical(std::move(cast), ctx);
}

// range(1): 0 for a fresh mask each round (nothing it derives, positions or
// runs, is kept between rounds), 1 for one mask kept across rounds, as when
// a scan filters several columns with the same mask.
void BM_LazyChain(benchmark::State& state) {
  const ArrayRef array =
      PrimitiveArray::from_values<int32_t>(std::span<const int32_t>(source()), Validity::non_nullable()).into_array();
  const BitBuffer bits = selection(state);
  const Mask kept_mask = Mask::from_buffer(bits);
  const bool reuse = state.range(1) != 0;
  const DType i64 = DType::primitive(PType::I64, Nullability::NonNullable);
  ExecutionCtx ctx(array_library_session());
  for (auto _ : state) {
    TarnelResult<ArrayRef> result =
        reuse ? run_chain(array, kept_mask, i64, ctx) : run_chain(array, Mask::from_buffer(bits), i64, ctx);
    if (!result.ok()) return state.SkipWithError(result.error().to_string().c_str());
    benchmark::DoNotOptimize(result->len());
  }
  bench::report_time_per_row(state, kRows);
}

// The same result by hand, two ways over the mask's words: every row
// written and the output position advanced by its bit (no branch; best when
// most rows are kept), or only the set bits visited (best when few are).
void BM_HandLoopBranchless(benchmark::State& state) {
  const std::vector<int32_t>& values = source();
  const BitBuffer bits = selection(state);
  const uint64_t kept = bits.true_count();
  for (auto _ : state) {
    std::unique_ptr<int64_t[]> out(new int64_t[kept + 1]);  // one spare slot for the last unkept store
    const int32_t* in = values.data() + kTrim;
    const BitChunks words = bits.chunks();
    uint64_t k = 0;
    for (uint64_t w = 0; w < words.num_words(); ++w) {
      const uint64_t word = words.word(w);
      const uint64_t base = w * 64;
      const uint64_t n = std::min<uint64_t>(64, kSliced - base);
      for (uint64_t b = 0; b < n; ++b) {
        out[k] = static_cast<int64_t>(in[base + b]);
        k += (word >> b) & 1;
      }
    }
    benchmark::DoNotOptimize(out.get());
    benchmark::DoNotOptimize(k);
  }
  bench::report_time_per_row(state, kRows);
}

void BM_HandLoopSetBits(benchmark::State& state) {
  const std::vector<int32_t>& values = source();
  const BitBuffer bits = selection(state);
  const uint64_t kept = bits.true_count();
  for (auto _ : state) {
    std::unique_ptr<int64_t[]> out(new int64_t[kept]);
    const int32_t* in = values.data() + kTrim;
    const BitChunks words = bits.chunks();
    uint64_t k = 0;
    for (uint64_t w = 0; w < words.num_words(); ++w) {
      for (uint64_t word = words.word(w); word != 0; word &= word - 1) {
        out[k++] = static_cast<int64_t>(in[w * 64 + static_cast<uint64_t>(std::countr_zero(word))]);
      }
    }
    benchmark::DoNotOptimize(out.get());
  }
  bench::report_time_per_row(state, kRows);
}

// Density in per mille.
BENCHMARK(BM_LazyChain)->ArgsProduct({{100, 500, 900}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandLoopBranchless)->Arg(100)->Arg(500)->Arg(900)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HandLoopSetBits)->Arg(100)->Arg(500)->Arg(900)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnel
