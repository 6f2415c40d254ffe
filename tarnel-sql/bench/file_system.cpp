// read_tarnel through DuckDB's file system against the local mapped reader,
// in process, over one file of 10,000,000 rows: the same query over the
// same file, once by its plain path (our local reader, mapped as `tn` maps
// it) and once as "passthrough://<path>", which a file system registered in
// DuckDB serves by DuckDB's own local positional reads. The file is written
// once into a directory under TARNEL_BENCH_DIR (default /tmp) by
// `COPY ... (FORMAT tarnel)`.

#include <duckdb.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include <tarnel/encodings/builtin_session.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>
#include <tarnel/testing/prefixed_file_system.hpp>

#include "tarnel/sql/offline_database.hpp"
#include "tarnel/sql/register.hpp"

namespace tarnel {
namespace {

constexpr int64_t kRows = 10'000'000;
constexpr std::string_view kPrefix = "passthrough://";

// Serves "passthrough://<local path>" by DuckDB's local file system: a file
// system other than the local one, for read_tarnel to read through.
class PassthroughFileSystem final : public tarnel::testing::PrefixedLocalFileSystem {
 public:
  PassthroughFileSystem() : PrefixedLocalFileSystem(std::string(kPrefix), "PassthroughFileSystem") {}
};

struct Setup {
  Runtime runtime;
  TarnelSession session = builtin_session();
  std::unique_ptr<duckdb::DuckDB> db;
  std::unique_ptr<duckdb::Connection> con;
  std::string dir;
  std::string path;

  Setup() {
    with_runtime(session, runtime.handle());
    db = sql::open_offline_database(sql::DatabaseSettings{});
    sql::register_tarnel(*db->instance, session);
    db->instance->GetFileSystem().RegisterSubSystem(duckdb::make_uniq<PassthroughFileSystem>());
    con = std::make_unique<duckdb::Connection>(*db);
    const char* base = std::getenv("TARNEL_BENCH_DIR");
    dir = std::string(base != nullptr ? base : "/tmp") + "/tarnel_file_system_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    path = dir + "/rows.tarnel";
    auto written = con->Query(
        "COPY (SELECT range AS id, (hash(range) >> 16) % 1000 AS small, ((hash(range, 1) >> 16) % 1000000) / 100.0 "
        "AS price, 20 + 10 * sin(range / 5000.0) + ((hash(range, 2) >> 16) % 1000000) / 1e6 AS temperature, "
        "'user' || ((hash(range, 3) >> 16) % 200000) AS name FROM range(" +
        std::to_string(kRows) + ")) TO '" + path + "' (FORMAT tarnel)");
    if (written->HasError()) std::abort();
  }
  ~Setup() { std::filesystem::remove_all(dir); }
};

Setup& setup() {
  static Setup s;
  return s;
}

void run(benchmark::State& state, const std::string& query, bool through_duckdb) {
  Setup& s = setup();
  const std::string source = "read_tarnel('" + (through_duckdb ? std::string(kPrefix) : std::string()) + s.path + "')";
  std::string text = query;
  text.replace(text.find("{t}"), 3, source);
  for (auto _ : state) {
    auto result = s.con->Query(text);
    if (result->HasError()) {
      state.SkipWithError(result->GetError().c_str());
      return;
    }
    benchmark::DoNotOptimize(result->GetValue(0, 0));
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

constexpr const char* kNumericScan =
    "SELECT sum(id), min(id), max(id), sum(small), min(small), max(small), sum(price), min(price), max(price), "
    "sum(temperature), min(temperature), max(temperature) FROM {t}";
constexpr const char* kEveryColumn = "SELECT sum(id), sum(price), max(name), count(DISTINCT small) FROM {t}";
constexpr const char* kSelective = "SELECT count(*), max(name) FROM {t} WHERE id BETWEEN 5000000 AND 5009999";

void BM_NumericScanLocal(benchmark::State& state) { run(state, kNumericScan, false); }
void BM_NumericScanDuckDBFileSystem(benchmark::State& state) { run(state, kNumericScan, true); }
void BM_EveryColumnLocal(benchmark::State& state) { run(state, kEveryColumn, false); }
void BM_EveryColumnDuckDBFileSystem(benchmark::State& state) { run(state, kEveryColumn, true); }
void BM_SelectiveLocal(benchmark::State& state) { run(state, kSelective, false); }
void BM_SelectiveDuckDBFileSystem(benchmark::State& state) { run(state, kSelective, true); }

BENCHMARK(BM_NumericScanLocal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NumericScanDuckDBFileSystem)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EveryColumnLocal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EveryColumnDuckDBFileSystem)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectiveLocal)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectiveDuckDBFileSystem)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarnel
