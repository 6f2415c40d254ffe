// tn-duckdb-sql: runs SQL statements with the DuckDB library that tn links
// (there is no DuckDB command-line program here). Used by the demo and the
// benchmarks to write sample Parquet files and to time DuckDB itself.
//
//   tn-duckdb-sql [--timer] "COPY (SELECT ...) TO 'sample.parquet' (FORMAT parquet)" ...
//
// Each statement's result is printed as DuckDB renders it; the first failing
// statement ends the program with status 1. With --timer, the seconds taken
// to set up the database and to run each statement (every row collected) go
// to standard error as "Run Time (s): set-up S query S". What DuckDB spills
// goes into a folder of its own in TMPDIR, as tn's does.
#include <duckdb.hpp>
#include <tarnel/sql/offline_database.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

int main(int argc, char** argv) {
  const bool timer = argc > 1 && std::strcmp(argv[1], "--timer") == 0;
  const int first = timer ? 2 : 1;
  if (argc <= first) {
    std::fprintf(stderr, "usage: %s [--timer] SQL...\n", argv[0]);
    return 2;
  }
  auto step_start = std::chrono::steady_clock::now();
  // Seconds since the previous step ended.
  auto step = [&step_start] {
    const auto now = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(now - std::exchange(step_start, now)).count();
  };
  tarnel::sql::DatabaseSettings settings;
  if (const char* folder = std::getenv("TMPDIR")) settings.temporary_folder = folder;
  try {
    const std::unique_ptr<duckdb::DuckDB> db = tarnel::sql::open_offline_database(settings);
    duckdb::Connection con(*db);
    if (timer) std::fprintf(stderr, "Run Time (s): set-up %.4f", step());
    for (int i = first; i < argc; ++i) {
      auto result = con.Query(argv[i]);
      if (timer) std::fprintf(stderr, " query %.4f", step());
      if (result->HasError()) {
        if (timer) std::fputc('\n', stderr);
        std::fprintf(stderr, "Error: %s\n", result->GetError().c_str());
        return 1;
      }
      if (result->ColumnCount() > 0 && result->RowCount() > 0 && result->names[0] != "Count") {
        std::fputs(result->ToString().c_str(), stdout);
      }
      step();  // printing is no statement's time
    }
    if (timer) std::fputc('\n', stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
  return 0;
}
