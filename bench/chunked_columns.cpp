// A 3M-row i64 column read in chunks (2,048 to 65,536 rows) against the same
// column as one contiguous array, in one run: a comparison with a constant
// and a filter by a random half of the rows, each executed to one canonical
// array. Goal: the chunked column within 1.2x of the contiguous one. The
// floor of any chunk-by-chunk path is the comparison kernel alone run over
// each chunk's values in place (BM_CompareChunkKernelsOnly); the rewrite of
// the comparison into one function per 8,192-row chunk is timed alone
// (BM_CompareChunkedOptimizeOnly), the rest of the gap is executing them;
// the ...ConcatenatedFirst cases concatenate first, the path short
// canonical chunks took before they ran in one pass into one result.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare_kernels.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {
namespace {

constexpr uint64_t kRows = 3'000'000;
constexpr uint64_t kChunkRows = 2'048;
const DType kI64 = DType::primitive(PType::I64, Nullability::NonNullable);

const std::vector<int64_t>& values() {
  static const std::vector<int64_t> v = [] {
    std::mt19937_64 rng(7);
    std::vector<int64_t> out(kRows);
    for (int64_t& x : out) x = static_cast<int64_t>(rng() % 1000);
    return out;
  }();
  return v;
}

ArrayRef contiguous() {
  return PrimitiveArray::from_values<int64_t>(std::span<const int64_t>(values()), Validity::non_nullable()).into_array();
}

ArrayRef chunked(uint64_t chunk_rows = kChunkRows) {
  std::vector<ArrayRef> chunks;
  const std::span<const int64_t> all(values());
  for (uint64_t start = 0; start < kRows; start += chunk_rows) {
    const uint64_t n = std::min(chunk_rows, kRows - start);
    chunks.push_back(PrimitiveArray::from_values<int64_t>(all.subspan(start, n), Validity::non_nullable()).into_array());
  }
  return ChunkedArray::try_new(std::move(chunks), kI64).value();
}

const Mask& half() {
  static const Mask mask = [] {
    std::mt19937_64 rng(11);
    BitBufferMut bits = BitBufferMut::with_capacity(kRows);
    for (uint64_t i = 0; i < kRows; ++i) bits.append((rng() & 1) != 0);
    return Mask::from_buffer(std::move(bits).freeze());
  }();
  return mask;
}

// Chunk lengths around the one where running chunk by chunk overtakes
// concatenating first.
void chunk_sizes(benchmark::internal::Benchmark* b) {
  for (const int64_t rows : {2'048, 3'072, 4'096, 6'144, 8'192, 65'536}) b->Arg(rows);
}

void compare(benchmark::State& state, const ArrayRef& column) {
  ExecutionCtx ctx(array_library_session());
  for (auto _ : state) {
    ArrayRef lazy = binary_array(column, ConstantArray::make(Scalar::from_i64(500), kRows), Operator::Lt).value();
    benchmark::DoNotOptimize(execute_until_canonical(std::move(lazy), ctx).value());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

void filter(benchmark::State& state, const ArrayRef& column) {
  ExecutionCtx ctx(array_library_session());
  (void)half().values()->slices();  // computed once per mask, as for every column a scan filters
  for (auto _ : state) {
    benchmark::DoNotOptimize(execute_until_canonical(column.filter(half()).value(), ctx).value());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

void BM_CompareChunkKernelsOnly(benchmark::State& state) {
  const ArrayRef column = chunked();
  const ChunkedArray chunks = *ChunkedArray::from_array(column);
  for (auto _ : state) {
    for (size_t c = 0; c < chunks.nchunks(); ++c) {
      const std::span<const int64_t> v = PrimitiveArray::from_array(chunks.chunk(c))->as_slice<int64_t>();
      benchmark::DoNotOptimize(compare_values_scalar<int64_t>(v, 500, CompareOperator::Lt));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

// At chunks long enough to run alone (shorter ones are not rewritten).
void BM_CompareChunkedOptimizeOnly(benchmark::State& state) {
  const ArrayRef column = chunked(8'192);
  for (auto _ : state) {
    benchmark::DoNotOptimize(binary_array(column, ConstantArray::make(Scalar::from_i64(500), kRows), Operator::Lt).value());
  }
}
BENCHMARK(BM_CompareChunkedOptimizeOnly)->Unit(benchmark::kMillisecond);

// The chunks concatenated first, then compared as one array.
void BM_CompareChunkedConcatenatedFirst(benchmark::State& state) {
  const ArrayRef column = chunked(static_cast<uint64_t>(state.range(0)));
  ExecutionCtx ctx(array_library_session());
  for (auto _ : state) {
    ArrayRef whole = execute_until_canonical(column, ctx).value();
    ArrayRef lazy = binary_array(whole, ConstantArray::make(Scalar::from_i64(500), kRows), Operator::Lt).value();
    benchmark::DoNotOptimize(execute_until_canonical(std::move(lazy), ctx).value());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_CompareChunkedConcatenatedFirst)->Apply(chunk_sizes)->Unit(benchmark::kMillisecond);

void BM_CompareContiguous(benchmark::State& state) { compare(state, contiguous()); }
void BM_CompareChunked(benchmark::State& state) { compare(state, chunked(static_cast<uint64_t>(state.range(0)))); }
void BM_FilterContiguous(benchmark::State& state) { filter(state, contiguous()); }
void BM_FilterChunked(benchmark::State& state) { filter(state, chunked(static_cast<uint64_t>(state.range(0)))); }

// The chunks concatenated first, then filtered as one array.
void BM_FilterChunkedConcatenatedFirst(benchmark::State& state) {
  const ArrayRef column = chunked(static_cast<uint64_t>(state.range(0)));
  ExecutionCtx ctx(array_library_session());
  (void)half().values()->slices();
  for (auto _ : state) {
    ArrayRef whole = execute_until_canonical(column, ctx).value();
    benchmark::DoNotOptimize(execute_until_canonical(whole.filter(half()).value(), ctx).value());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}

BENCHMARK(BM_CompareContiguous)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompareChunked)->Apply(chunk_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompareChunkKernelsOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterContiguous)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterChunked)->Apply(chunk_sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterChunkedConcatenatedFirst)->Apply(chunk_sizes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnel
