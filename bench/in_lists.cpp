// IN lists of 10 to 100,000 values over one file, in one process: the road
// of `tn query` (a fresh engine, the file opened as the table `data`, the
// statement planned and run) against DuckDB over the same rows as Parquet.
// Each is timed as `--timer` times it: for tn the file's opening and the
// statement, for DuckDB the statement (reading the Parquet file included).
// The statements are built here: of 100,000 values they are longer than one
// command-line argument may be. Every size of IN and NOT IN of integers and
// of strings, and of a chain of ORs of equalities (up to 10,000 terms: DuckDB
// plans 100,000 for longer than a quarter of an hour), is run five times;
// the best time counts, and each answer is checked against DuckDB's.
//
// bench/in_lists_vs_duckdb.sh makes the files and runs this; it reads
// TARNEL_BENCH_DIR/data.tarnel and data.parquet: 1M rows of `i` (0, 1, ...)
// and `s` ('v' || i).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <duckdb.hpp>

#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>
#include <tarnel/sql/offline_database.hpp>
#include <tarnel/tui/launch.hpp>

#include "query_engine/execute_query.hpp"

namespace tarnel {
namespace {

constexpr int64_t kRows = 1'000'000;

std::string bench_dir() {
  const char* dir = std::getenv("TARNEL_BENCH_DIR");
  return dir == nullptr ? std::string() : std::string(dir);
}

enum class Kind { InIntegers, NotInIntegers, InStrings, NotInStrings, OrChain };

// The statement of one kind over `values` values, spread evenly over the
// rows so that every zone holds some (and none is pruned for lack of them).
std::string statement(Kind kind, int64_t values) {
  const int64_t step = kRows / values;
  const bool strings = kind == Kind::InStrings || kind == Kind::NotInStrings;
  std::string list;
  list.reserve(static_cast<size_t>(values) * (kind == Kind::OrChain ? 16 : 10));
  for (int64_t j = 0; j < values; ++j) {
    const std::string value = std::to_string(j * step + step / 2);
    if (kind == Kind::OrChain) {
      list += (j > 0 ? " OR i = " : "i = ") + value;
    } else {
      list += (j > 0 ? ", " : "") + (strings ? "'v" + value + "'" : value);
    }
  }
  const std::string where = kind == Kind::OrChain                                     ? list
                            : kind == Kind::InIntegers                                ? "i IN (" + list + ")"
                            : kind == Kind::NotInIntegers                             ? "i NOT IN (" + list + ")"
                            : kind == Kind::InStrings                                 ? "s IN (" + list + ")"
                                                                                      : "s NOT IN (" + list + ")";
  return "SELECT count(*), sum(i) FROM data WHERE " + where;
}

// DuckDB's answer to compare ours with, kept from its run of the same statement.
std::string& duckdb_answer(Kind kind, int64_t values) {
  static std::map<std::pair<int, int64_t>, std::string> answers;
  return answers[{static_cast<int>(kind), values}];
}

std::string answer_of(duckdb::MaterializedQueryResult& rows) {
  return rows.GetValue(0, 0).ToString() + " " + rows.GetValue(1, 0).ToString();
}

void tarnel(benchmark::State& state, Kind kind) {
  const std::string sql = statement(kind, state.range(0));
  Runtime runtime;
  TarnelSession session = tui::make_program_session();
  with_runtime(session, runtime.handle());
  for (auto _ : state) {
    auto outcome = tui::execute_sql(session, bench_dir() + "/data.tarnel", sql);
    if (outcome.index() != 0) {
      state.SkipWithError(std::get<1>(outcome).c_str());
      return;
    }
    const tui::QueryResult& result = std::get<0>(outcome);
    state.SetIterationTime(result.timings.open + result.timings.query);
    const std::string& expected = duckdb_answer(kind, state.range(0));
    if (!expected.empty() && answer_of(*result.rows) != expected) {
      state.SkipWithError(("answer " + answer_of(*result.rows) + ", DuckDB's " + expected).c_str());
      return;
    }
  }
}

void parquet(benchmark::State& state, Kind kind) {
  const std::string sql = statement(kind, state.range(0));
  for (auto _ : state) {
    const std::unique_ptr<duckdb::DuckDB> db = sql::open_offline_database(sql::DatabaseSettings{});
    duckdb::Connection con(*db);
    con.Query("CREATE VIEW data AS SELECT * FROM read_parquet('" + bench_dir() + "/data.parquet')");
    const auto start = std::chrono::steady_clock::now();
    auto rows = con.Query(sql);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (rows->HasError()) {
      state.SkipWithError(rows->GetError().c_str());
      return;
    }
    duckdb_answer(kind, state.range(0)) = answer_of(*rows);
  }
}

double best(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

// DuckDB first, so that tn's answers are checked against its.
void register_all() {
  const std::pair<const char*, Kind> kinds[] = {{"in_integers", Kind::InIntegers},
                                                {"not_in_integers", Kind::NotInIntegers},
                                                {"in_strings", Kind::InStrings},
                                                {"not_in_strings", Kind::NotInStrings},
                                                {"or_chain", Kind::OrChain}};
  for (const auto& [name, kind] : kinds) {
    for (const int64_t values : {10, 100, 1000, 10000, 100000}) {
      // DuckDB plans an OR of 100,000 terms for longer than a quarter of an hour.
      if (kind == Kind::OrChain && values > 10000) continue;
      for (const bool ours : {false, true}) {
        const std::string label = std::string(ours ? "BM_Tarnel/" : "BM_DuckDBParquet/") + name;
        benchmark::RegisterBenchmark(label.c_str(), [kind, ours](benchmark::State& state) {
          ours ? tarnel(state, kind) : parquet(state, kind);
        })
            ->Arg(values)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(5)
            ->ComputeStatistics("best", best)
            ->ReportAggregatesOnly(true);
      }
    }
  }
}

}  // namespace
}  // namespace tarnel

int main(int argc, char** argv) {
  if (tarnel::bench_dir().empty()) {
    std::fprintf(stderr, "set TARNEL_BENCH_DIR to the folder of data.tarnel and data.parquet\n");
    return 2;
  }
  tarnel::register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
