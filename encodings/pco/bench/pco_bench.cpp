// Decoding Pcodec arrays of timestamps, prices, frame-of-reference
// integers and dictionary codes, against a memcpy of the output and against zstd level 3 on the
// same bytes; the compressed sizes of both are reported as counters.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <zstd.h>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/session/array_library_session.hpp>
#include <tarnel/session/session_assembly.hpp>

#include "tarnel/pco/pco.hpp"
#include "tarnel/pco/pco_plugin.hpp"

namespace tarnel::pco {
namespace {

// 1,048,576 rows: 8 MiB for the 64-bit columns, 4 MiB for the 32-bit one and 2 MiB for the 16-bit
// codes.
constexpr size_t kRows = 1 << 20;

// Built on the first call and shared by all benchmarks after that.
const TarnelSession& session() {
  static const TarnelSession s = [] {
    SessionAssembly assembly;
    add_array_library_parts(assembly);
    add_pco_session_parts(assembly);
    return assembly.build(kDefaultSessionOrder);
  }();
  return s;
}

// Rising values whose steps lie between 1,000,000 and 1,004,999, so the differences vary far less
// than the values. The fixed seed gives the same column on every call, which lets the zstd
// benchmark work on equal data.
ArrayRef timestamps() {
  std::mt19937_64 rng(1);
  std::vector<int64_t> v;
  int64_t t = 1'700'000'000'000'000;
  for (size_t i = 0; i < kRows; ++i) v.push_back(t += 1'000'000 + static_cast<int64_t>(rng() % 5000));
  return PrimitiveArray::from_values(std::span<const int64_t>(v), Validity::non_nullable()).into_array();
}

ArrayRef prices() {
  std::mt19937_64 rng(2);
  std::vector<double> v;
  int64_t cents = 10000;
  for (size_t i = 0; i < kRows; ++i) {
    // A random walk with steps of -20 to 20 cents from 100.00; the lower bound of one cent keeps
    // prices positive.
    cents = std::max<int64_t>(1, cents + static_cast<int64_t>(rng() % 41) - 20);
    v.push_back(static_cast<double>(cents) / 100.0);
  }
  return PrimitiveArray::from_values(std::span<const double>(v), Validity::non_nullable()).into_array();
}

ArrayRef frame_of_reference() {
  std::mt19937_64 rng(3);
  std::vector<int32_t> v;
  // Values from 1,000,000 to 1,004,095: once the base is taken off, 12 bits hold each one.
  for (size_t i = 0; i < kRows; ++i) v.push_back(1'000'000 + static_cast<int32_t>(rng() % 4096));
  return PrimitiveArray::from_values(std::span<const int32_t>(v), Validity::non_nullable()).into_array();
}

// Dictionary codes: 16-bit, drawn evenly from a few thousand values.
ArrayRef dictionary_codes() {
  // Even draws from 3000 values carry about 11.55 bits each and have no order to exploit, which
  // limits what any codec can save on the 16 bits.
  std::mt19937_64 rng(4);
  std::vector<uint16_t> v;
  for (size_t i = 0; i < kRows; ++i) v.push_back(static_cast<uint16_t>(rng() % 3000));
  return PrimitiveArray::from_values(std::span<const uint16_t>(v), Validity::non_nullable()).into_array();
}

// Counts the chunk metadata buffers and the pages; the header and page counts in the metadata
// record are left out.
uint64_t pco_bytes(const ArrayRef& array) {
  uint64_t total = 0;
  for (const auto& b : array.data<Pco>().chunk_metas) total += b.len();
  for (const auto& b : array.data<Pco>().pages) total += b.len();
  return total;
}

uint64_t zstd_bytes(const ArrayRef& input) {
  const ByteBuffer bytes = PrimitiveArray::from_array(input)->buffer().to_host();
  // The bound is zstd's worst case for this input size, so the output always fits.
  std::vector<uint8_t> out(ZSTD_compressBound(bytes.len()));
  return ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.len(), 3);
}

void decode(benchmark::State& state, ArrayRef (*make)()) {
  const ArrayRef input = make();
  ExecutionCtx ctx(session());
  // Compressed once, outside the timed loop, at level 8 with pages of at most 8192 values. A full
  // chunk of 262,144 values thus needs at least 32 pages, and the column at least 128.
  const ArrayRef array = *PcoArray::from_primitive(input, 8, 8192, ctx);
  for (auto _ : state) benchmark::DoNotOptimize(Canonical::execute(array, ctx));
  // Throughput is counted in decoded bytes, not compressed ones, so it can be set beside the
  // memcpy figure.
  const uint64_t out_bytes = PrimitiveArray::from_array(input)->buffer().to_host().len();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out_bytes));
  const double pco = static_cast<double>(pco_bytes(array));
  const double zstd = static_cast<double>(zstd_bytes(input));
  state.counters["pco_bytes"] = pco;
  state.counters["zstd3_bytes"] = zstd;
  // Above 1 means Pco is the smaller: 2.0 is half of zstd's size.
  state.counters["ratio_vs_zstd3"] = zstd / pco;
}

void BM_DecodeTimestamps(benchmark::State& state) { decode(state, &timestamps); }
void BM_DecodePrices(benchmark::State& state) { decode(state, &prices); }
void BM_DecodeFrameOfReference(benchmark::State& state) { decode(state, &frame_of_reference); }
void BM_DecodeDictionaryCodes(benchmark::State& state) { decode(state, &dictionary_codes); }

void BM_ZstdDecodeTimestamps(benchmark::State& state) {
  const ByteBuffer bytes = PrimitiveArray::from_array(timestamps())->buffer().to_host();
  std::vector<uint8_t> compressed(ZSTD_compressBound(bytes.len()));
  // Cut to the size actually written, because ZSTD_decompress takes the exact length of the
  // compressed data and fails on trailing bytes.
  compressed.resize(ZSTD_compress(compressed.data(), compressed.size(), bytes.data(), bytes.len(), 3));
  std::vector<uint8_t> out(bytes.len());
  for (auto _ : state) benchmark::DoNotOptimize(ZSTD_decompress(out.data(), out.size(), compressed.data(), compressed.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.len()));
}

void BM_MemcpyBaseline(benchmark::State& state) {
  // As many bytes as the timestamp and price columns decode to.
  const size_t n = kRows * 8;
  std::vector<uint8_t> from(n, 7), to(n);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), n);
    // Makes the compiler assume the memory is observed, so it can't drop the repeated copies.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

BENCHMARK(BM_DecodeTimestamps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePrices)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeFrameOfReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeDictionaryCodes)->Unit(benchmark::kMillisecond);
// Zstd's speed is measured on the timestamps only; for the other columns it is compared by size.
BENCHMARK(BM_ZstdDecodeTimestamps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnel::pco
