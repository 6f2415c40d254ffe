// Reading a converted Tarnel file in process (the file is given by
// TARNEL_BENCH_FILE; bench/query_vs_duckdb.sh makes one of 10M rows):
//   - one column's values over the whole file in one projection, its chunks
//     read one after another (concurrency 1) against the default, which
//     reads as many chunks at once as the runtime has workers;
//   - the scan read_tarnel runs for `SELECT sum(x)`, without DuckDB;
//   - 1,000 rows at random row indices, every column, by a filter on the row
//     index and as the scan's selection (compare with DuckDB's
//     `file_row_number IN (...)` over the Parquet file, bench/query_vs_duckdb.sh).
// Bytes are the column's in-memory bytes per second.

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include <tarnel/utils/parallelism.hpp>

#include <benchmark/benchmark.h>

#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/list_contains/list_contains.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/pack/pack.hpp"
#include "tarnel/file/open/open_options.hpp"
#include "tarnel/io/runtime.hpp"
#include "tarnel/layout/array_futures.hpp"
#include "tarnel/layout/layouts/row_idx/row_idx.hpp"
#include "tarnel/scan/scan_builder.hpp"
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
                                                     MaskFuture::new_true(rows)));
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

// The scan read_tarnel runs for `SELECT sum(x)`: x in splits, each made
// canonical on the runtime, taken in order by one consumer.
asio::awaitable<TarnelResult<uint64_t>> scan_column(ScanExecution scan, RuntimeHandle runtime, size_t in_flight) {
  ScanStream stream(std::move(scan), std::move(runtime), in_flight);
  uint64_t rows = 0;
  for (;;) {
    TN_CO_ASSIGN_OR_RETURN(std::optional<ArrayRef> next, co_await stream.next());
    if (!next) co_return rows;
    rows += next->len();
  }
}

// Runs the scan `configure` sets up over the file once per iteration, as
// read_tarnel would with that many splits in flight.
void run_scan(benchmark::State& state, const std::function<void(ScanBuilder&)>& configure) {
  Opened& o = opened();
  if (!o.file) {
    state.SkipWithError(o.error.c_str());
    return;
  }
  o.session.replace(ReadConcurrency{});
  const size_t in_flight = processor_count() + 2;
  for (auto _ : state) {
    auto reader = o.file->layout_reader();
    if (!reader.ok()) {
      state.SkipWithError(reader.error().to_string().c_str());
      return;
    }
    ScanBuilder builder(o.session, *reader);
    configure(builder);
    auto scan = std::move(builder).prepare();
    auto rows = scan.ok() ? block_on(o.runtime.handle(), scan_column(scan->execution(std::nullopt, ItemBounds::Tasks),
                                                                     o.runtime.handle(), in_flight))
                          : TarnelResult<uint64_t>(std::move(scan).take_error());
    if (!rows.ok()) {
      state.SkipWithError(rows.error().to_string().c_str());
      return;
    }
    state.counters["rows"] = static_cast<double>(*rows);
  }
}

void BM_ScanColumnInSplits(benchmark::State& state) {
  run_scan(state, [](ScanBuilder& builder) {
    const FieldName x("x");
    builder.with_projection(pack(FieldNames({x}), Nullability::NonNullable, {get_item(x, root())}))
        .with_map([](ArrayRef array) -> TarnelResult<ArrayRef> {
          ExecutionCtx ctx(opened().session);
          TN_ASSIGN_OR_RETURN(Canonical canonical, Canonical::execute(std::move(array), ctx));
          return std::move(canonical).into_array();
        });
  });
}

BENCHMARK(BM_ScanColumnInSplits)->Unit(benchmark::kMillisecond)->UseRealTime();

// 1,000 rows at random row indices, every column, through the scan's row
// index: list_contains([k1, ..., k1000], row_idx()).
void BM_FetchRandomRows(benchmark::State& state) {
  const uint64_t rows = opened().file ? opened().file->row_count() : 1;
  std::mt19937_64 random(42);
  std::vector<Scalar> wanted;
  for (int i = 0; i < 1000; ++i) wanted.push_back(Scalar::from_u64(random() % rows));
  Expression filter = list_contains_expr(
      lit(Scalar::list(DType::primitive(PType::U64, Nullability::NonNullable), std::move(wanted), Nullability::NonNullable)),
      row_idx());
  run_scan(state, [&](ScanBuilder& builder) { builder.with_filter(filter); });
}

BENCHMARK(BM_FetchRandomRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same rows as the scan's selection, as read_tarnel takes
// `file_row_number IN (...)`: splits without a wanted row get no task, the
// others read only the chunks that hold one.
void BM_FetchRandomRowsBySelection(benchmark::State& state) {
  const uint64_t rows = opened().file ? opened().file->row_count() : 1;
  std::mt19937_64 random(42);
  std::vector<uint64_t> wanted;
  for (int i = 0; i < 1000; ++i) wanted.push_back(random() % rows);
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  const Selection selection = Selection::include_indices(std::move(wanted));
  run_scan(state, [&](ScanBuilder& builder) { builder.with_selection(selection); });
}

BENCHMARK(BM_FetchRandomRowsBySelection)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_CAPTURE(BM_ColumnInOneProjection, one_chunk_at_a_time, std::optional<size_t>(1))
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ColumnInOneProjection, default_concurrency, std::optional<size_t>())
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarnel
