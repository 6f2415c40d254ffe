// Decoding date-time parts to timestamps, in bytes of output per second,
// beside a memcpy of the same output size measured in the same run
// (goal: at least half of memcpy).
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include <tarnel/array/arrays/extension/extension.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/dtype/temporal/timestamp.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/session/array_library_session.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/session/session_assembly.hpp>

#include "tarnel/datetime-parts/datetime_parts.hpp"
#include "tarnel/datetime-parts/datetime_parts_plugin.hpp"

namespace tarnel::datetime_parts {
namespace {

// At 8 bytes a timestamp, one iteration produces 32,000,000 bytes of output.
constexpr uint64_t kRows = 4'000'000;

const TarnelSession& session() {
  // The static is built on the first call and then reused, so the cost of assembling the session
  // is paid once.
  static const TarnelSession s = [] {
    SessionAssembly assembly;
    add_array_library_parts(assembly);
    add_datetime_parts_session_parts(assembly);
    return assembly.build(kDefaultSessionOrder);
  }();
  return s;
}

// Millisecond timestamps over three years, as narrowed parts.
ArrayRef column() {
  BufferMut<int64_t> values = BufferMut<int64_t>::with_capacity(kRows);
  // The start value is fixed, so every run decodes the same column. It must not be zero, because
  // the shifts and xors below would then yield zero forever.
  uint64_t state = 88172645463325252ULL;
  for (uint64_t i = 0; i < kRows; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // The remainder is below 94,608,000,000 milliseconds, so the values run from 1,600,000,000,000
    // to just under 1,694,608,000,000.
    values.push(1'600'000'000'000 + static_cast<int64_t>(state % (3ULL * 365 * 86'400'000)));
  }
  const DType dtype = Timestamp::dtype(TimeUnit::Milliseconds, nullptr, Nullability::NonNullable);
  const ArrayRef timestamps = ExtensionArray::make(
      dtype.as_extension(), PrimitiveArray::from_buffer_mut(std::move(values), Validity::non_nullable()).into_array());
  ExecutionCtx ctx(session());
  return datetime_parts_encode(timestamps, ctx).value();
}

void BM_DecodeDateTimeParts(benchmark::State& state) {
  // Building and encoding the column stay outside the timed loop; only the decoding is measured.
  const ArrayRef array = column();
  ExecutionCtx ctx(session());
  for (auto _ : state) benchmark::DoNotOptimize(Canonical::execute(array, ctx).value());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRows * sizeof(int64_t)));
}

void BM_DecodeMemcpyBaseline(benchmark::State& state) {
  // Filling the source writes all of its memory before timing starts.
  std::vector<int64_t> source(kRows, 3);
  for (auto _ : state) {
    // The output is allocated inside the loop, so the baseline's rate includes allocation as well
    // as the copy.
    BufferMut<int64_t> out = BufferMut<int64_t>::with_capacity(kRows);
    std::memcpy(out.spare_capacity().data(), source.data(), kRows * sizeof(int64_t));
    // memcpy into the spare capacity does not change the buffer's length, so it is set before
    // freezing.
    out.set_len(kRows);
    benchmark::DoNotOptimize(std::move(out).freeze());
  }
  // Uses the same byte count as the decode benchmark, so the two rates compare directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kRows * sizeof(int64_t)));
}

BENCHMARK(BM_DecodeDateTimeParts);
BENCHMARK(BM_DecodeMemcpyBaseline);

}  // namespace
}  // namespace tarnel::datetime_parts
