// A chunked column of 100 chunks of 100k i64 executed to one canonical
// array, in bytes per second next to memcpy of the same 80 MB: into a fresh
// destination each round (the chunked path also allocates its output) and
// into one destination reused across rounds (pages already mapped).
// Goal: at least 40% of memcpy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {
namespace {

// Builds one fixed set of primitive i64 chunks and times joining them three ways: through the
// executor, with memcpy into newly allocated memory, and with memcpy into one buffer kept across
// rounds. The chunks sit in a function-local static, so the three benchmarks read the same source
// memory, and they are fetched before the timed loops. Each round counts as kBytes, 100 * 100,000
// * 8 = 80,000,000 bytes, which makes the rates directly comparable.
constexpr uint64_t kChunks = 100;
constexpr uint64_t kChunkRows = 100000;
constexpr uint64_t kBytes = kChunks * kChunkRows * sizeof(int64_t);

const std::vector<ArrayRef>& chunks() {
  static const std::vector<ArrayRef> all = [] {
    std::vector<ArrayRef> out;
    std::vector<int64_t> values(kChunkRows);
    for (uint64_t c = 0; c < kChunks; ++c) {
      // Values run on across chunk borders: row 5 of chunk 3 holds 300,005.
      for (uint64_t i = 0; i < kChunkRows; ++i) values[i] = static_cast<int64_t>(c * kChunkRows + i);
      out.push_back(PrimitiveArray::from_values<int64_t>(std::span<const int64_t>(values), Validity::non_nullable())
                        .into_array());
    }
    return out;
  }();
  return all;
}

// The spans own no memory: they depend on the arrays that the static in chunks() holds until the
// program ends.
std::vector<std::span<const int64_t>> chunk_values() {
  std::vector<std::span<const int64_t>> out;
  for (const ArrayRef& chunk : chunks()) out.push_back(PrimitiveArray::from_array(chunk)->as_slice<int64_t>());
  return out;
}

void BM_ChunkedToCanonical(benchmark::State& state) {
  const DType i64 = DType::primitive(PType::I64, Nullability::NonNullable);
  TarnelResult<ArrayRef> chunked = ChunkedArray::try_new(chunks(), i64);
  if (!chunked.ok()) return state.SkipWithError(chunked.error().to_string().c_str());
  ExecutionCtx ctx(array_library_session());
  for (auto _ : state) {
    // The chunked input is kept and read again each round, while the result dies with the round,
    // so its release is timed too.
    TarnelResult<ArrayRef> flat = execute_until_canonical(*chunked, ctx);
    if (!flat.ok()) return state.SkipWithError(flat.error().to_string().c_str());
    benchmark::DoNotOptimize(flat->len());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_MemcpyFresh(benchmark::State& state) {
  const std::vector<std::span<const int64_t>> sources = chunk_values();
  for (auto _ : state) {
    // Plain new[] leaves the elements unset; std::make_unique would zero all 80 MB first and
    // charge that to the copy.
    std::unique_ptr<int64_t[]> out(new int64_t[kChunks * kChunkRows]);
    for (uint64_t c = 0; c < kChunks; ++c) {
      // The offset counts elements, the size bytes: chunk 3 starts at element 300,000.
      std::memcpy(out.get() + c * kChunkRows, sources[c].data(), kChunkRows * sizeof(int64_t));
    }
    benchmark::DoNotOptimize(out.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_MemcpyReused(benchmark::State& state) {
  const std::vector<std::span<const int64_t>> sources = chunk_values();
  // The vector zeroes its elements here, so the whole destination is touched before timing starts.
  std::vector<int64_t> out(kChunks * kChunkRows);
  for (auto _ : state) {
    for (uint64_t c = 0; c < kChunks; ++c) {
      std::memcpy(out.data() + c * kChunkRows, sources[c].data(), kChunkRows * sizeof(int64_t));
    }
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler assume the copied bytes are read, so it can't drop stores that the next
    // round overwrites.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

BENCHMARK(BM_ChunkedToCanonical)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyFresh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyReused)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnel
