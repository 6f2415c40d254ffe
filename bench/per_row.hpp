#pragma once
// Rate counters shared by the benchmark programs: time per row and rows per
// time, computed by the library from the measured wall time.
#include <benchmark/benchmark.h>

#include <cstdint>

namespace tarnel::bench {

// "time_per_row": seconds per row of `rows_per_iteration`, printed with an SI
// prefix (e.g. "1.2ns" reads as 1.2 ns per row).
inline void report_time_per_row(benchmark::State& state, uint64_t rows_per_iteration) {
  state.counters["time_per_row"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(rows_per_iteration),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// "rows": rows of `rows_per_iteration` handled per second, printed with an
// SI prefix (e.g. "1.5G/s" reads as 1.5 rows per ns).
inline void report_rows_per_second(benchmark::State& state, uint64_t rows_per_iteration) {
  state.counters["rows"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(rows_per_iteration), benchmark::Counter::kIsRate);
}

}  // namespace tarnel::bench
