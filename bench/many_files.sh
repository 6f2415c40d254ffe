#!/usr/bin/env bash
# bench/many_files.sh [benchmark args] : a sum and a filter over 100 files
# against one file of the same rows, beside DuckDB's read_parquet over the
# same layout (tarnel-sql/bench/many_files.cpp says what each case times).
# Builds what it runs; arguments go to Google Benchmark, for example
# --benchmark_repetitions=5 --benchmark_report_aggregates_only=true.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARNEL_TARGETS="bench_sql_many_files" "$root/scripts/build.sh" release >/dev/null
exec "$root/build/release/tarnel-sql/bench_sql_many_files" "$@"
