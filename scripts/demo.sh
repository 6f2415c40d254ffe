#!/usr/bin/env bash
# Sets up what is missing, builds tn (only the program and its small DuckDB
# tool: no tests or benchmarks), writes a sample Parquet file with DuckDB
# (1M rows: integers, floats, strings, timestamps, nulls), converts it to
# Tarnel and shows the result's structure.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
TARNEL_TARGETS="tn tn-duckdb-sql" "$root/scripts/build.sh" release
tn="$root/build/release/tarnel-tui/tn"
sql="$root/build/release/tarnel-tui/tn-duckdb-sql"
cd "$root"
demo="build/demo"
mkdir -p "$demo"

run() {
  echo "\$ $*" | sed "s|$root/build/release/tarnel-tui/||g"
  "$@"
  echo
}

run "$sql" "COPY (SELECT i AS id,
                     (i % 1000)::SMALLINT AS bucket,
                     CASE WHEN i % 10 = 0 THEN NULL ELSE i * 0.25 END AS price,
                     CASE WHEN i % 7 = 0 THEN NULL ELSE 'customer-' || (i % 5000) END AS name,
                     TIMESTAMP '2024-01-01' + to_seconds(i * 37) AS created_at,
                     i % 3 = 0 AS flagged
              FROM range(1000000) t(i))
      TO '$demo/sample.parquet' (FORMAT parquet)"
echo "\$ tn convert $demo/sample.parquet"
if ! "$tn" convert "$demo/sample.parquet"; then
  echo
  echo "convert stops before writing in this build (see README: Status); the rest of the demo needs its output."
  exit 0
fi
echo
run "$tn" inspect "$demo/sample.tarnel"
run "$tn" tree layout "$demo/sample.tarnel"
echo "\$ tn segments $demo/sample.tarnel | head -30"
"$tn" segments "$demo/sample.tarnel" | head -30
