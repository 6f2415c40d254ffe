// tn-duckdb-sql: runs SQL statements with the DuckDB library that tn links
// (there is no DuckDB command-line program here). Used by the demo and the
// benchmarks to write sample Parquet files and to time DuckDB itself.
//
//   tn-duckdb-sql "COPY (SELECT ...) TO 'sample.parquet' (FORMAT parquet)" ...
//
// Each statement's result is printed as DuckDB renders it; the first failing
// statement ends the program with status 1.
#include <duckdb.hpp>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s SQL...\n", argv[0]);
    return 2;
  }
  try {
    duckdb::DBConfig config;
    config.options.autoinstall_known_extensions = false;
    config.options.autoload_known_extensions = false;
    duckdb::DuckDB db(nullptr, &config);
    duckdb::Connection con(db);
    for (int i = 1; i < argc; ++i) {
      auto result = con.Query(argv[i]);
      if (result->HasError()) {
        std::fprintf(stderr, "Error: %s\n", result->GetError().c_str());
        return 1;
      }
      if (result->ColumnCount() > 0 && result->RowCount() > 0 && result->names[0] != "Count") {
        std::fputs(result->ToString().c_str(), stdout);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Error: %s\n", e.what());
    return 1;
  }
  return 0;
}
