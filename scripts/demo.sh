#!/usr/bin/env bash
# Sets up what is missing, builds tn (only the program and its small DuckDB
# tool: no tests or benchmarks), writes a sample Parquet file with DuckDB
# (1M rows: integers, decimals, floats, strings, timestamps, nulls), converts it to
# Tarnel, shows the result's structure and queries it with SQL.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
demo="build/demo"
mkdir -p "$demo"

# One line for the build: on a terminal it counts the compiled files in
# place; the compiler's own output is kept in a log and shown only when the
# build fails.
build_log="$demo/build.log"
label="Building tn (the first time takes several minutes)..."
printf '%s' "$label"
# Keeps every line in the log; on a terminal redraws the label with the
# build's latest step count.
keep_and_count() {
  : >"$build_log"
  local line
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$build_log"
    if [ -t 1 ] && [[ $line =~ ^\[([0-9]+/[0-9]+)\] ]]; then
      printf '\r%s %s ' "$label" "${BASH_REMATCH[1]}"
    fi
  done
}
if ! TARNEL_TARGETS="tn tn-duckdb-sql" "$root/scripts/build.sh" release 2>&1 | keep_and_count; then
  printf ' failed\n' >&2
  cat "$build_log" >&2
  exit 1
fi
printf ' done\n\n'
tn="$root/build/release/tarnel-tui/tn"
sql="$root/build/release/tarnel-tui/tn-duckdb-sql"

run() {
  echo "\$ $*" | sed "s|$root/build/release/tarnel-tui/||g"
  "$@"
  echo
}

run "$sql" "COPY (SELECT i AS id,
                     (i % 1000)::SMALLINT AS bucket,
                     CASE WHEN i % 10 = 0 THEN NULL ELSE i * 0.25 END AS price,
                     CASE WHEN i % 13 = 0 THEN NULL ELSE sqrt(i) END AS score,
                     CASE WHEN i % 7 = 0 THEN NULL ELSE 'customer-' || (i % 5000) END AS name,
                     TIMESTAMP '2024-01-01' + to_seconds(i * 37) AS created_at,
                     i % 3 = 0 AS flagged
              FROM range(1000000) t(i))
      TO '$demo/sample.parquet' (FORMAT parquet)"
run "$tn" convert "$demo/sample.parquet"
run "$tn" inspect "$demo/sample.tarnel"
run "$tn" tree layout "$demo/sample.tarnel"
# The encodings the compressor chose, in the first chunk of each column.
echo "\$ tn tree array $demo/sample.tarnel | head -60"
"$tn" tree array "$demo/sample.tarnel" > "$demo/tree.txt"
head -60 "$demo/tree.txt"
echo
echo "\$ tn segments $demo/sample.tarnel | head -30"
"$tn" segments "$demo/sample.tarnel" > "$demo/segments.json"
head -30 "$demo/segments.json"
echo
run "$tn" query "$demo/sample.tarnel" -s "SELECT count(*) AS rows, count(price) AS priced, sum(bucket) AS buckets, round(avg(score), 3) AS mean_score, max(created_at) AS last FROM data"
run "$tn" query "$demo/sample.tarnel" -s "SELECT id, name, price FROM data WHERE id BETWEEN 500000 AND 500002 ORDER BY id"
