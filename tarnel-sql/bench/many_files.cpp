// read_tarnel over many files against one file of the same rows, in process:
// `SELECT sum(x)` over 100 files of 100,000 rows and over one file of
// 10,000,000, and a filter that the files' statistics rule out for 99 of the
// 100. Beside each, DuckDB's read_parquet over the same rows in the same
// layout, as the baseline of the same run. Each reports the processor time
// of the whole process per query beside the wall clock. The files are written once into
// a directory under TARNEL_BENCH_DIR (default /tmp) by `COPY ... (FORMAT tarnel)`.

#include <duckdb.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <tarnel/encodings/builtin_session.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>

#include "tarnel/sql/offline_database.hpp"
#include "tarnel/sql/register.hpp"

namespace tarnel {
namespace {

constexpr int kFiles = 100;
constexpr int kRowsPerFile = 100'000;

std::string rows(int64_t start, int64_t end) {
  return "SELECT range AS x, hash(range) % 1000 AS y FROM range(" + std::to_string(start) + ", " + std::to_string(end) +
         ")";
}

struct Setup {
  Runtime runtime;
  TarnelSession session = builtin_session();
  std::unique_ptr<duckdb::DuckDB> db;
  std::unique_ptr<duckdb::Connection> con;
  std::string dir;

  Setup() {
    with_runtime(session, runtime.handle());
    db = sql::open_offline_database(sql::DatabaseSettings{});
    sql::register_tarnel(*db->instance, session);
    con = std::make_unique<duckdb::Connection>(*db);
    const char* base = std::getenv("TARNEL_BENCH_DIR");
    dir = std::string(base != nullptr ? base : "/tmp") + "/tarnel_many_files_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir + "/parts");
    for (const char* format : {"tarnel", "parquet"}) {
      for (int k = 0; k < kFiles; ++k) {
        copy(rows(int64_t{k} * kRowsPerFile, int64_t{k + 1} * kRowsPerFile),
             dir + "/parts/part_" + std::to_string(1000 + k) + "." + format, format);
      }
      copy(rows(0, int64_t{kFiles} * kRowsPerFile), dir + "/one." + format, format);
    }
  }
  ~Setup() { std::filesystem::remove_all(dir); }

  void copy(const std::string& select, const std::string& path, const std::string& format) {
    auto result = con->Query("COPY (" + select + ") TO '" + path + "' (FORMAT " + format + ")");
    if (result->HasError()) std::abort();
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// Processor time of every thread of the process so far, in milliseconds:
// the machine's load disturbs it less than the wall clock.
double process_cpu_ms() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

void run(benchmark::State& state, const std::string& query) {
  Setup& s = setup();
  const double cpu_before = process_cpu_ms();
  for (auto _ : state) {
    auto result = s.con->Query(query);
    if (result->HasError()) {
      state.SkipWithError(result->GetError().c_str());
      return;
    }
    if (result->RowCount() > 0) benchmark::DoNotOptimize(result->GetValue(0, 0));
  }
  state.counters["process_cpu_ms"] = (process_cpu_ms() - cpu_before) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * int64_t{kFiles} * kRowsPerFile);
}

std::string source(const std::string& function, bool many, const std::string& format) {
  const Setup& s = setup();
  return function + "('" + s.dir + (many ? "/parts/*." : "/one.") + format + "')";
}

constexpr const char* kRuledOut = " WHERE x BETWEEN 4200000 AND 4200999";

void BM_SumOneFile(benchmark::State& state) {
  run(state, "SELECT sum(x) FROM " + source("read_tarnel", false, "tarnel"));
}
void BM_SumHundredFiles(benchmark::State& state) {
  run(state, "SELECT sum(x) FROM " + source("read_tarnel", true, "tarnel"));
}
void BM_FilterOneFile(benchmark::State& state) {
  run(state, "SELECT sum(y) FROM " + source("read_tarnel", false, "tarnel") + kRuledOut);
}
void BM_FilterHundredFiles(benchmark::State& state) {
  run(state, "SELECT sum(y) FROM " + source("read_tarnel", true, "tarnel") + kRuledOut);
}
// The query bound and planned but no row scanned: what the files cost before
// their first split.
void BM_BindOneFile(benchmark::State& state) {
  run(state, "SELECT sum(x) FROM " + source("read_tarnel", false, "tarnel") + " LIMIT 0");
}
void BM_BindHundredFiles(benchmark::State& state) {
  run(state, "SELECT sum(x) FROM " + source("read_tarnel", true, "tarnel") + " LIMIT 0");
}
void BM_ParquetSumOneFile(benchmark::State& state) {
  run(state, "SELECT sum(x) FROM " + source("read_parquet", false, "parquet"));
}
void BM_ParquetSumHundredFiles(benchmark::State& state) {
  run(state, "SELECT sum(x) FROM " + source("read_parquet", true, "parquet"));
}
void BM_ParquetFilterHundredFiles(benchmark::State& state) {
  run(state, "SELECT sum(y) FROM " + source("read_parquet", true, "parquet") + kRuledOut);
}

BENCHMARK(BM_SumOneFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SumHundredFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterOneFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FilterHundredFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BindOneFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BindHundredFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParquetSumOneFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParquetSumHundredFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParquetFilterHundredFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarnel
