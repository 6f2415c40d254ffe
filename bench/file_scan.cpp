// Reading a converted Tarnel file in process (the file is given by
// TARNEL_BENCH_FILE; bench/query_vs_duckdb.sh makes one of 10M rows):
//   - one column's values over the whole file in one projection, its chunks
//     read one after another (concurrency 1) against the default, which
//     reads as many chunks at once as the runtime has workers.
// Bytes are the column's in-memory bytes per second.

#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/file/open/open_options.hpp"
#include "tarnel/io/runtime.hpp"
#include "tarnel/layout/array_futures.hpp"
#include "reader_session.hpp"

namespace tarnel {
namespace {

struct Opened {
  Runtime runtime;
  TarnelSession session = bench::reader_session(runtime);
  std::optional<TarnelFile> file;
  std::string error;

  Opened() {
    const char* path = std::getenv("TARNEL_BENCH_FILE");
    if (path == nullptr) {
      error = "set TARNEL_BENCH_FILE to a Tarnel file";
      return;
    }
    auto opened = block_on(runtime.handle(), TarnelOpenOptions(session).open_path(path));
    if (!opened.ok()) {
      error = opened.error().to_string();
      return;
    }
    file.emplace(std::move(opened).value());
  }
};

Opened& opened() {
  static Opened o;
  return o;
}

// The canonical values of `column` over every row, in one projection.
asio::awaitable<TarnelResult<uint64_t>> read_column(LayoutReaderRef reader, std::string column, TarnelSession session) {
  const uint64_t rows = reader->row_count();
  TN_CO_ASSIGN_OR_RETURN(ArrayFuture projection,
                         reader->evaluate_projection({0, rows}, get_item(FieldName(column), root()),
                                                     SharedMaskFuture::new_true(rows)));
  TN_CO_ASSIGN_OR_RETURN(ArrayRef array, co_await std::move(projection));
  ExecutionCtx ctx(session);
  TN_CO_ASSIGN_OR_RETURN(Canonical canonical, Canonical::execute(std::move(array), ctx));
  co_return canonical.array().nbytes();
}

void BM_ColumnInOneProjection(benchmark::State& state, std::optional<size_t> concurrency) {
  Opened& o = opened();
  if (!o.file) {
    state.SkipWithError(o.error.c_str());
    return;
  }
  o.session.replace(ReadConcurrency{concurrency});
  // A fresh reader each time: nothing decoded is kept between iterations.
  uint64_t bytes = 0;
  for (auto _ : state) {
    auto reader = o.file->layout_reader();
    auto read = reader.ok() ? block_on(o.runtime.handle(), read_column(*reader, "x", o.session))
                            : TarnelResult<uint64_t>(std::move(reader).take_error());
    if (!read.ok()) {
      state.SkipWithError(read.error().to_string().c_str());
      return;
    }
    bytes += *read;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

BENCHMARK_CAPTURE(BM_ColumnInOneProjection, one_chunk_at_a_time, std::optional<size_t>(1))
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ColumnInOneProjection, default_concurrency, std::optional<size_t>())
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarnel
