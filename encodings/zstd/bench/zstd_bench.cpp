// Decompressing a string column stored as 8,192-value frames, against the
// same column as one frame and against a memcpy of its bytes; and reading
// one row against executing the whole column.
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <tarnel/array/arrays/varbinview/varbinview.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/scalar/scalar.hpp>
#include <tarnel/array/session/array_library_session.hpp>
#include <tarnel/session/session_assembly.hpp>

#include "tarnel/zstd/zstd.hpp"
#include "tarnel/zstd/zstd_plugin.hpp"

namespace tarnel::zstd {
namespace {

// Times how fast zstd arrays over one shared string column can be read. `column` builds the
// strings once, `compressed` cuts them into frames of a chosen number of values, and the
// benchmarks then run whole-column execution or single-row reads, with a memcpy of equal size as
// the yardstick. Compression happens before the timed loops, so it is not part of the results.
// Session and column are function-local statics, built on first use and shared by all the
// benchmarks.
constexpr size_t kRows = 1 << 20;

const TarnelSession& session() {
  static const TarnelSession s = [] {
    SessionAssembly assembly;
    add_array_library_parts(assembly);
    add_zstd_session_parts(assembly);
    return assembly.build(kDefaultSessionOrder);
  }();
  return s;
}

// No row is null, so a frame of 8,192 values spans 8,192 rows and the column fills 128 such
// frames.
const ArrayRef& column() {
  static const ArrayRef array = [] {
    std::vector<std::string> values;
    for (size_t i = 0; i < kRows; ++i) {
      // The multiplication scatters the numbers so that neighbouring rows differ, yet each run
      // gets the same data: row 1 gets 2654435761 % 1000003 = 427799.
      values.push_back("user-" + std::to_string(i * 2654435761u % 1000003) + "@example.org/" + std::to_string(i % 97));
    }
    // Views are taken only once `values` is full, since growing the vector could move the strings
    // and leave earlier views dangling.
    std::vector<std::optional<std::string_view>> views(values.begin(), values.end());
    return VarBinViewArray::from_values(views, DType::utf8(Nullability::NonNullable)).into_array();
  }();
  return array;
}

ArrayRef compressed(uint64_t per_frame) {
  ExecutionCtx ctx(session());
  return *ZstdArray::compress_binary(column(), 3, per_frame, ctx);
}

uint64_t frames_bytes(const ArrayRef& array) {
  uint64_t total = 0;
  for (const auto& frame : array.data<Zstd>().frames) total += frame.len();
  return total;
}

// Counts the 4-byte length stored before each string too, so throughput is measured over what the
// frames really hold.
uint64_t value_bytes(const ArrayRef& array) {
  uint64_t total = 0;
  for (const auto& frame : array.data<Zstd>().metadata.frames) total += frame.uncompressed_size;
  return total;
}

void decompress_column(benchmark::State& state, uint64_t per_frame) {
  const ArrayRef array = compressed(per_frame);
  ExecutionCtx ctx(session());
  for (auto _ : state) benchmark::DoNotOptimize(Canonical::execute(array, ctx));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * value_bytes(array)));
  state.counters["compressed_bytes"] = static_cast<double>(frames_bytes(array));
}

void BM_Frames8192(benchmark::State& state) { decompress_column(state, 8192); }
void BM_OneFrame(benchmark::State& state) { decompress_column(state, 0); }

void BM_MemcpyBaseline(benchmark::State& state) {
  const uint64_t n = value_bytes(compressed(0));
  std::vector<uint8_t> from(n, 7), to(n);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), n);
    // Makes the compiler treat the copied bytes as observed; without it the memcpy could be
    // dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_ScalarAt(benchmark::State& state) {
  const ArrayRef array = compressed(8192);
  ExecutionCtx ctx(session());
  uint64_t row = 12345;
  for (auto _ : state) {
    benchmark::DoNotOptimize(array.scalar_at(row, ctx));
    // The step exceeds a frame's 8,192 rows, so consecutive reads hit different frames: rows
    // 12345, 412354 and 812363 lie in frames 1, 50 and 99. Being odd, it visits all 2^20 rows
    // before repeating.
    row = (row + 400009) % kRows;
  }
}

void BM_ExecuteWholeColumn(benchmark::State& state) {
  const ArrayRef array = compressed(8192);
  ExecutionCtx ctx(session());
  for (auto _ : state) benchmark::DoNotOptimize(Canonical::execute(array, ctx));
}

BENCHMARK(BM_Frames8192)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScalarAt)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExecuteWholeColumn)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnel::zstd
